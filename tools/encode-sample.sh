#!/usr/bin/env bash
# Sets up, builds, generates a short test clip and encodes it to sample.hevc.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" build -DZBHEVC_BUILD_TESTS=OFF -DZBHEVC_BUILD_BENCH=OFF
clip="$root/build/sample.y4m"
if [ ! -s "$clip" ]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -pix_fmt yuv420p "$clip"
fi
"$root/build/tools/zbhevc-enc" -i "$clip" -o "$root/sample.hevc" "$@"
echo "wrote $root/sample.hevc"
