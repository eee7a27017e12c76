#!/usr/bin/env bash
# tools/build.sh DIR [cmake options...]: configures and builds one build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" > /dev/null
cmake --build "$root/$dir" -j "$(nproc)"
