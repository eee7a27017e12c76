#!/bin/sh
# Long libFuzzer run over the parameter-set check and import, in a clang
# ASan+UBSan build of its own.
#   tools/fuzz-parameter-sets.sh [seconds]   (default 600)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZBHEVC_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZBHEVC_SANITIZE=address -DZBHEVC_FUZZ=ON -DZBHEVC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j6 --target parameter_set_fuzzer
mkdir -p "$build/parameter-set-corpus"
exec "$build/tests/parameter_set_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$build/parameter-set-corpus" "$root/tests/data/parameter_sets"
