#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; as a normal user it
# only says what is missing.
set -euo pipefail
packages=(g++ clang cmake ninja-build pkg-config libgtest-dev libbenchmark-dev ffmpeg libde265-examples x265 clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
