#!/usr/bin/env bash
# CD ripping speed: a LENGTH-second track (default 600) on a simulated disc ripped to WAV
# by the converter's CD reader on one core (a process of its own, start included), against
# `ffmpeg -f s16le` turning the same PCM into WAV on that core, RUNS rounds each (default 5). Prints each round, then the median
# times real time of the rip (target: at least 50) and the median ratio rip / ffmpeg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
tool="$root/build/bench/rip_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=${LENGTH:-600}
core="taskset -c 0"

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=$length:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=$length:color=pink:amplitude=0.2:sample_rate=44100" \
  -filter_complex "amerge=inputs=2" -ac 2 -f s16le "$tmp/in.raw"

now() { date +%s.%N; }
speeds=()
ratios=()
for i in $(seq "${RUNS:-5}"); do
  rm -rf "$tmp/sim" "$tmp/rip.wav" "$tmp/ffmpeg.wav"
  mkdir -p "$tmp/sim"
  "$tool" disc "$tmp/sim" "$tmp/in.raw"
  t0=$(now)
  $core "$tool" rip "$tmp/sim" "$tmp/rip.wav"
  t1=$(now)
  rip=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  t0=$(now)
  $core ffmpeg -nostdin -v error -f s16le -ar 44100 -ac 2 -i "$tmp/in.raw" -c:a pcm_s16le "$tmp/ffmpeg.wav"
  t1=$(now)
  ff=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  cmp -s <(ffmpeg -nostdin -v error -i "$tmp/rip.wav" -f s16le -) "$tmp/in.raw" ||
    { echo "the rip differs from the disc's PCM" >&2; exit 1; }
  speed=$(awk -v l="$length" -v r="$rip" 'BEGIN { printf "%.1f", l / r }')
  ratio=$(awk -v r="$rip" -v f="$ff" 'BEGIN { printf "%.3f", r / f }')
  echo "round $i: rip ${rip}s (${speed}x real time) ffmpeg ${ff}s ratio $ratio"
  speeds+=("$speed")
  ratios+=("$ratio")
done
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'; }
echo "times real time: $(printf '%s\n' "${speeds[@]}" | median)"
echo "rip / ffmpeg: $(printf '%s\n' "${ratios[@]}" | median)"
