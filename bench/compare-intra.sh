#!/usr/bin/env bash
# Intra-only comparison on real footage: bit rate, PSNR of the decoded
# stream against the source, and encoding speed, for zbhevc-enc and for
# Debian's x265 (--preset medium --keyint 1) at the same fixed QPs. x265's
# --qp is the QP of P pictures: its I pictures get an offset from --ipratio
# (1.4, about -3), so --ipratio 1 makes them take the QP named.
#   bench/compare-intra.sh [CLIP] [FRAMES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clip=${1:-/usr/share/doc/opencv-doc/examples/data/vtest.avi}
frames=${2:-60}
enc="$root/build/tools/zbhevc-enc"
[ -x "$enc" ] || "$root/tools/build.sh" build > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -y -i "$clip" -frames:v "$frames" -pix_fmt yuv420p "$work/src.y4m"
read -r w h fps < <(head -c 200 "$work/src.y4m" | head -n 1 |
  awk '{for(i=1;i<=NF;i++){if($i~/^W/)w=substr($i,2); if($i~/^H/)h=substr($i,2); if($i~/^F/){split(substr($i,2),r,":"); f=r[1]/r[2]}} print w, h, f}')
ffmpeg -nostdin -loglevel error -y -i "$work/src.y4m" -f rawvideo "$work/src.yuv"

psnr() {  # decoded stream vs source, average over Y, U, V as ffmpeg weights them
  ffmpeg -nostdin -i "$1" -i "$work/src.y4m" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.]*\).*average:\([0-9.inf]*\).*/\1 \2/p' | tail -n 1
}
# Seconds the command took; a failing command stops the script.
elapsed() {
  local s e
  s=$(date +%s.%N)
  "$@" > "$work/log" 2>&1 || { echo "failed: $*" >&2; cat "$work/log" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

printf "%-8s %4s %10s %8s %8s %8s\n" encoder qp kbit/s psnr-y psnr fps
for qp in 22 27 32 37; do
  t=$(elapsed "$enc" -i "$work/src.y4m" -o "$work/z.hevc" --gop I --qp "$qp,$qp,$qp" --threads 0 --quiet)
  t2=$(elapsed x265 --input "$work/src.yuv" --input-res "${w}x${h}" --fps "$fps" --preset medium --keyint 1 \
    --ipratio 1 --qp "$qp" -o "$work/x.hevc")
  for e in zbhevc x265; do
    f="$work/z.hevc"; tt=$t
    [ "$e" = x265 ] && f="$work/x.hevc" && tt=$t2
    bytes=$(stat -c %s "$f")
    read -r py pa < <(psnr "$f")
    printf "%-8s %4d %10.1f %8.2f %8.2f %8.1f\n" "$e" "$qp" "$(echo "$bytes * 8 * $fps / $frames / 1000" | bc -l)" \
      "$py" "$pa" "$(echo "$frames / $tt" | bc -l)"
  done
done
