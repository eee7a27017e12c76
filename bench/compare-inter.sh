#!/usr/bin/env bash
# Comparison on real footage with P and B pictures: bit rate, PSNR-Y of the
# decoded stream against the source and encoding speed, for zbhevc-enc (its
# pattern, IBBP by default, at QPs q, q+1, q+2 for I, P, B, all threads) and
# for Debian's x265 (--preset medium --tune psnr --qp q, its own offsets for
# I and B pictures), then the BD-rate of zbhevc against x265 over the four
# QPs (PSNR-Y, cubic fit of log rate).
#   bench/compare-inter.sh [CLIP] [FRAMES] [PATTERN]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clip=${1:-/usr/share/doc/opencv-doc/examples/data/vtest.avi}
frames=${2:-60}
pattern=${3:-IBBP}
enc="$root/build/tools/zbhevc-enc"
[ -x "$enc" ] || "$root/tools/build.sh" build > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -y -i "$clip" -frames:v "$frames" -pix_fmt yuv420p "$work/src.y4m"
read -r w h fps < <(head -c 200 "$work/src.y4m" | head -n 1 |
  awk '{for(i=1;i<=NF;i++){if($i~/^W/)w=substr($i,2); if($i~/^H/)h=substr($i,2); if($i~/^F/){split(substr($i,2),r,":"); f=r[1]/r[2]}} print w, h, f}')
ffmpeg -nostdin -loglevel error -y -i "$work/src.y4m" -f rawvideo "$work/src.yuv"

psnr_y() {  # decoded stream vs source
  ffmpeg -nostdin -i "$1" -i "$work/src.y4m" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -n 1
}
# Seconds the command took; a failing command stops the script.
elapsed() {
  local s e
  s=$(date +%s.%N)
  "$@" > "$work/log" 2>&1 || { echo "failed: $*" >&2; cat "$work/log" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

: > "$work/points"
printf "%-8s %4s %10s %8s %8s\n" encoder qp kbit/s psnr-y fps
for qp in 22 27 32 37; do
  t=$(elapsed "$enc" -i "$work/src.y4m" -o "$work/z.hevc" --gop "$pattern" --qp "$qp,$((qp + 1)),$((qp + 2))" \
    --threads 0 --quiet)
  t2=$(elapsed x265 --input "$work/src.yuv" --input-res "${w}x${h}" --fps "$fps" --preset medium --tune psnr \
    --qp "$qp" -o "$work/x.hevc")
  for e in zbhevc x265; do
    f="$work/z.hevc"; tt=$t
    [ "$e" = x265 ] && f="$work/x.hevc" && tt=$t2
    rate=$(echo "$(stat -c %s "$f") * 8 * $fps / $frames / 1000" | bc -l)
    py=$(psnr_y "$f")
    printf "%-8s %4d %10.1f %8.2f %8.1f\n" "$e" "$qp" "$rate" "$py" "$(echo "$frames / $tt" | bc -l)"
    echo "$e $rate $py" >> "$work/points"
  done
done

python3 - "$work/points" <<'EOF'
import math, sys
pts = {}
for line in open(sys.argv[1]):
    e, r, p = line.split()
    pts.setdefault(e, []).append((float(p), math.log10(float(r))))

def fit(points):  # cubic through the four (psnr, log rate) points
    n = 4
    a = [[p ** k for k in range(n)] + [r] for p, r in points]
    for i in range(n):
        m = max(range(i, n), key=lambda j: abs(a[j][i]))
        a[i], a[m] = a[m], a[i]
        for j in range(n):
            if j != i:
                f = a[j][i] / a[i][i]
                a[j] = [x - f * y for x, y in zip(a[j], a[i])]
    return [a[i][n] / a[i][i] for i in range(n)]

def integral(c, lo, hi):
    return sum(c[k] / (k + 1) * (hi ** (k + 1) - lo ** (k + 1)) for k in range(4))

z, x = pts["zbhevc"], pts["x265"]
lo = max(min(p for p, _ in z), min(p for p, _ in x))
hi = min(max(p for p, _ in z), max(p for p, _ in x))
if hi <= lo:
    print("BD-rate: the PSNR ranges do not overlap")
else:
    d = (integral(fit(z), lo, hi) - integral(fit(x), lo, hi)) / (hi - lo)
    print("BD-rate of zbhevc against x265 (PSNR-Y): %+.1f %%" % ((10 ** d - 1) * 100))
EOF
