#!/usr/bin/env bash
# Builds and runs every test: the release build, then the ASan+UBSan and TSan
# builds. Exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
jobs=$(nproc)
run() {
  local dir=$1; shift
  "$root/tools/build.sh" "$dir" "$@"
  (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}
run build
run build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZBHEVC_SANITIZE=address -DZBHEVC_BUILD_BENCH=OFF
run build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZBHEVC_SANITIZE=thread -DZBHEVC_BUILD_BENCH=OFF
echo "all tests passed"
