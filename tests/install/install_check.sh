#!/usr/bin/env bash
# install_check.sh BUILD_DIR SCRATCH_DIR CXX SOURCE_DIR: installs the build
# into a scratch prefix, then builds and runs the consumer against it twice:
# found with find_package, and with pkg-config. Exits 77 (skipped) when cmake
# or pkg-config is missing.
set -euo pipefail
build=$1 scratch=$2 cxx=$3 source=$4
command -v cmake > /dev/null || { echo "cmake missing: skipped"; exit 77; }
command -v pkg-config > /dev/null || { echo "pkg-config missing: skipped"; exit 77; }
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
test -x "$prefix/bin/zbhevc-enc"

cmake -S "$source/consumer" -B "$scratch/consumer" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/consumer" > /dev/null
"$scratch/consumer/consumer"

pc_dir=$(dirname "$(find "$prefix" -name zbhevc.pc | head -n 1)")
export PKG_CONFIG_PATH=$pc_dir
pkg-config --exists zbhevc
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$source/consumer/consumer.cpp" -o "$scratch/consumer_pc" $(pkg-config --cflags --libs zbhevc)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zbhevc) "$scratch/consumer_pc"
