#!/usr/bin/env bash
# Checks that the sources follow .clang-format, then builds and runs every
# test: the release build, the release build with clang, then the ASan+UBSan
# and TSan builds, each with warnings as errors. Exits non-zero when any check
# or test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/check-format.sh"
jobs=$(nproc)
# Allocation-failure tests need a null result, not an abort.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-allocator_may_return_null=1}
# A 1080p encode needs about 4 GB under the sanitizers: run fewer at once.
sanitizer_jobs=$(( jobs < 4 ? jobs : 4 ))
run() {
  local dir=$1 parallel=$2; shift 2
  "$root/tools/build.sh" "$dir" -DZBHEVC_WERROR=ON "$@"
  # The full conformance matrix (label conformance_full) is run on demand.
  (cd "$root/$dir" && ctest --output-on-failure -j "$parallel" --timeout 900 -LE conformance_full)
}
run build "$jobs"
# The decode-and-compare matrix once more on the portable kernels only: the
# bytes must not depend on the instruction-set level.
(cd "$root/build" && ZBHEVC_CPU=scalar ctest --output-on-failure -j "$jobs" --timeout 900 -LE conformance_full \
  -R '^(Ci/)?Conformance\.')
run build-clang "$jobs" -DCMAKE_CXX_COMPILER=clang++
run build-asan "$sanitizer_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZBHEVC_SANITIZE=address -DZBHEVC_BUILD_BENCH=OFF
run build-tsan "$sanitizer_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZBHEVC_SANITIZE=thread -DZBHEVC_BUILD_BENCH=OFF
echo "all tests passed"
