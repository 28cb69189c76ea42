#!/usr/bin/env bash
# MP3 encoding speed: a 10-minute 44.1 kHz stereo WAV encoded to 128 kbit/s by our
# writer (through bench/mp3enc_bench) and by `lame -b 128`, in alternation.
# The last line is the median time ratio ours/lame (target: at most 1.10).
# RUNS sets the number of rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
tool="$root/build/bench/mp3enc_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=600:color=pink:amplitude=0.2:sample_rate=44100" \
  -filter_complex "amerge=inputs=2" -ac 2 -c:a pcm_s16le "$tmp/in.wav"

now() { date +%s.%N; }
ratios=()
for i in $(seq "${RUNS:-5}"); do
  t0=$(now); "$tool" "$tmp/in.wav" "$tmp/ours.mp3" 128
  t1=$(now); lame --quiet -b 128 "$tmp/in.wav" "$tmp/lame.mp3"
  t2=$(now)
  r=$(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.4f", (b - a) / (c - b) }')
  echo "round $i: ours $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b-a}')s lame $(awk -v b="$t1" -v c="$t2" 'BEGIN{printf "%.2f", c-b}')s ratio $r"
  ratios+=("$r")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'
