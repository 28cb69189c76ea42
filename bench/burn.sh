#!/usr/bin/env bash
# CD burning: 70 minutes of WAV (seven 10-minute tracks) burnt disc-at-once into the
# simulated drive, against ffmpeg decoding the same sources to WAV.
# Usage: bench/burn.sh   (builds first; prints both times and their ratio)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
tool="$root/build/bench/burn_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sim" "$work/out"

files=()
for i in 1 2 3 4 5 6 7; do
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$((200 + 40 * i)):sample_rate=44100:duration=600" \
    -ac 2 -c:a pcm_s16le "$work/t$i.wav"
  files+=("$work/t$i.wav")
done

start=$(date +%s.%N)
for f in "${files[@]}"; do
  ffmpeg -nostdin -v error -y -i "$f" -c:a pcm_s16le "$work/out/$(basename "$f")"
done
end=$(date +%s.%N)
decode=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')

burn=$(TUNEMILL_CD_SIMULATOR="$work/sim" XDG_CONFIG_HOME="$work/config" "$tool" "${files[@]}")
awk -v d="$decode" -v b="$burn" \
  'BEGIN { printf "burn of 70 min of WAV: %.2f s; ffmpeg decoding the same to WAV: %.2f s; ratio %.2f\n", b, d, b / d }'
