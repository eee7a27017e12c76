#!/usr/bin/env bash
# Side-by-side comparison of zbhevc-enc with Debian's x265 (--preset medium
# --tune psnr, and --preset fast) on the same frames: bit rate and Y-PSNR of
# the decoded stream at fixed QPs, BD-rate (piecewise cubic, Y-PSNR) of ours
# against each x265 setting, the fps ratio, CPU share and peak resident set
# of each. The encoders run back to back at every QP so that the load of this
# shared machine falls on both alike; the fps ratio is total time against
# total time.
#
#   bench/compare.sh [options]
#     --pattern P     picture pattern (default IBBP); x265 gets the same
#                     number of B pictures, fixed, and no pyramid
#     --frames N      frames of each SD clip (default 60)
#     --hd-frames N   frames of each 1080p clip (default 30)
#     --qps LIST      comma-separated QPs (default 22,27,32,37)
#     --clips LIST    any of vtest,tree,vtest-1080p,tree-1080p,lavfi-1080p
#                     (default all)
#     --cpus N        run every encoder on processors 0..N-1 only (taskset)
#     --keep DIR      keep the prepared clips and streams in DIR
#
# QPs: ours gets --qp q,q+1,q+2 (I,P,B); x265 gets --qp q+1 with --ipratio
# and --pbratio 1.12, which put its I and B pictures one QP below and above.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=/usr/share/doc/opencv-doc/examples/data
pattern=IBBP frames=60 hd_frames=30 qps=22,27,32,37 cpus="" keep=""
clips=vtest,tree,vtest-1080p,tree-1080p,lavfi-1080p
while [ $# -gt 0 ]; do
  case $1 in
    --pattern) pattern=$2 ;;
    --frames) frames=$2 ;;
    --hd-frames) hd_frames=$2 ;;
    --qps) qps=$2 ;;
    --clips) clips=$2 ;;
    --cpus) cpus=$2 ;;
    --keep) keep=$2 ;;
    *) sed -n '9,20p' "$0" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $pattern =~ ^I[PB]*$ ]] || { echo "pattern must be I followed by P and B letters" >&2; exit 2; }
enc="$root/build/tools/zbhevc-enc"
[ -x "$enc" ] || "$root/tools/build.sh" build > /dev/null
[ -f "$data/vtest.avi" ] || { echo "missing $data/vtest.avi: apt-get install opencv-doc" >&2; exit 1; }
if [ -n "$keep" ]; then work=$keep; mkdir -p "$work"; else work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; fi
pin=() x265_pools=()
# x265 spreads its pool over every processor of the machine whatever the
# affinity it starts with; --pools holds it to the same count.
[ -n "$cpus" ] && pin=(taskset -c "0-$((cpus - 1))") && x265_pools=(--pools "$cpus")

# x265's structure for the pattern: B pictures per anchor, and one intra
# picture only when the pattern is all intra.
bcount=$(grep -o 'B*' <<< "$pattern" | awk '{ if (length > m) m = length } END { print m + 0 }')
[[ $pattern == I ]] && x265_gop=(--keyint 1) || x265_gop=(--bframes "$bcount" --b-adapt 0 --no-b-pyramid)

prepare() {  # clip name -> $work/NAME.y4m
  local out="$work/$1.y4m"
  [ -f "$out" ] && return
  case $1 in
    vtest | tree) ffmpeg -nostdin -loglevel error -y -i "$data/$1.avi" -frames:v "$frames" -pix_fmt yuv420p "$out" ;;
    *-1080p)
      local base=${1%-1080p}
      if [ "$base" = lavfi ]; then
        ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$hd_frames" \
          -pix_fmt yuv420p "$out"
      else
        ffmpeg -nostdin -loglevel error -y -i "$data/$base.avi" -frames:v "$hd_frames" \
          -vf scale=1920:1080:flags=lanczos -pix_fmt yuv420p "$out"
      fi ;;
    *) echo "unknown clip $1" >&2; exit 2 ;;
  esac
}

psnr_y() {  # stream, source
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -n 1
}

# Runs an encoder under /usr/bin/time; prints "seconds cpu% maxrss-kB".
measure() {
  /usr/bin/time -v -o "$work/time" "${pin[@]}" "$@" > "$work/log" 2>&1 ||
    { echo "failed: $*" >&2; cat "$work/log" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Percent of CPU/ { c = $2 + 0 } /Maximum resident/ { m = $2 }
    END { print s, c, m }' "$work/time"
}

encoders=(zbhevc x265-medium x265-fast)
run() {  # encoder, qp, source, stream
  local q=$2
  case $1 in
    zbhevc) measure "$enc" -i "$3" -o "$4" --gop "$pattern" --qp "$q,$((q + 1)),$((q + 2))" --threads 0 --quiet ;;
    x265-*)
      local rate keyint
      rate=$(head -c 200 "$3" | head -n 1 | sed -n 's/.* F\([0-9]*\):\([0-9]*\).*/\1 \2/p' | awk '{ print $1 / $2 }')
      keyint=$(awk -v r="$rate" 'BEGIN { printf "%d", r * 3 + 0.5 }')
      local gop=("${x265_gop[@]}")
      [[ $pattern == I ]] || gop+=(--keyint "$keyint" --min-keyint "$keyint" --no-scenecut --no-open-gop)
      local preset=(--preset fast)
      [ "$1" = x265-medium ] && preset=(--preset medium --tune psnr)
      measure x265 --input "$3" "${preset[@]}" "${x265_pools[@]}" "${gop[@]}" --qp "$((q + 1))" --ipratio 1.12 --pbratio 1.12 \
        --no-progress -o "$4" ;;
  esac
}

IFS=, read -r -a qp_list <<< "$qps"
IFS=, read -r -a clip_list <<< "$clips"
summary=()
for clip in "${clip_list[@]}"; do
  prepare "$clip"
  src="$work/$clip.y4m"
  n=$(grep -c FRAME "$src" || true)
  rate=$(head -c 200 "$src" | head -n 1 | sed -n 's/.* F\([0-9]*\):\([0-9]*\).*/\1 \2/p' | awk '{ print $1 / $2 }')
  echo "== $clip: $(head -c 200 "$src" | head -n 1 | grep -o ' W[0-9]* H[0-9]*' | tr -d WH | tr ' ' x | cut -c2-)," \
    "$n frames, pattern $pattern${cpus:+, $cpus processors}"
  printf "%-12s %4s %10s %8s %8s %6s %8s\n" encoder qp kbit/s psnr-y fps cpu% rss-MB
  declare -A curve=() secs=() peak=() cpu=()
  for q in "${qp_list[@]}"; do
    for e in "${encoders[@]}"; do
      out="$work/$clip-$e-$q.hevc"
      read -r t c m < <(run "$e" "$q" "$src" "$out")
      bytes=$(stat -c %s "$out")
      py=$(psnr_y "$out" "$src")
      kbps=$(awk -v b="$bytes" -v r="$rate" -v n="$n" 'BEGIN { printf "%.1f", b * 8 * r / n / 1000 }')
      printf "%-12s %4d %10s %8s %8.1f %6d %8.0f\n" "$e" "$q" "$kbps" "$py" "$(echo "$n / $t" | bc -l)" "$c" \
        "$(echo "$m / 1024" | bc -l)"
      curve[$e]+="${curve[$e]:+,}$kbps:$py"
      secs[$e]=$(echo "${secs[$e]:-0} + $t" | bc -l)
      cpu[$e]=$(( ${cpu[$e]:-0} + c ))
      [ "${peak[$e]:-0}" -ge "$m" ] || peak[$e]=$m
    done
  done
  for e in x265-medium x265-fast; do
    bd=$(python3 "$root/bench/bd_rate.py" "${curve[$e]}" "${curve[zbhevc]}")
    line=$(printf "%-12s vs %-11s BD-rate %7s%%  fps ratio %5.2f  cpu%% %4d/%-4d  peak MB %5.0f/%-5.0f" "$clip" "$e" \
      "$bd" "$(echo "${secs[$e]} / ${secs[zbhevc]}" | bc -l)" $(( cpu[zbhevc] / ${#qp_list[@]} )) \
      $(( cpu[$e] / ${#qp_list[@]} )) "$(echo "${peak[zbhevc]} / 1024" | bc -l)" "$(echo "${peak[$e]} / 1024" | bc -l)")
    summary+=("$line")
  done
  unset curve secs peak cpu
done
echo "== summary (ours against x265; fps ratio = x265 time / our time; cpu% and peak: ours/x265)"
printf "%s\n" "${summary[@]}"
