#!/usr/bin/env bash
# APE compressor: encode speed (times real time) per level on a 60-second stereo
# test signal, and the file size relative to FLAC at compression level 8.
# Usage: bench/ape.sh   (builds first; prints one line per level)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
tool="$root/build/tests/platform/mac/ape_encode_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds=60
# Two detuned tones with slow vibrato, a little pink noise and a stereo offset.
ffmpeg -nostdin -v error -f lavfi \
  -i "aevalsrc=0.30*sin(2*PI*(220+3*sin(2*PI*0.5*t))*t)+0.20*sin(2*PI*331*t+1)|0.28*sin(2*PI*(221+3*sin(2*PI*0.4*t))*t)+0.22*sin(2*PI*445*t):s=44100:d=$seconds" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:d=$seconds:seed=1" \
  -filter_complex "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0,aformat=sample_fmts=s16:channel_layouts=stereo" \
  -f s16le "$work/in.raw"
ffmpeg -nostdin -v error -f s16le -ar 44100 -ac 2 -i "$work/in.raw" -c:a flac -compression_level 8 "$work/ref.flac"
flac_bytes=$(stat -c %s "$work/ref.flac")

for level in 1000 2000 3000 4000 5000; do
  start=$(date +%s.%N)
  "$tool" "$level" 2 16 44100 "$work/in.raw" "$work/out.ape"
  end=$(date +%s.%N)
  ape_bytes=$(stat -c %s "$work/out.ape")
  check=ok
  ffmpeg -nostdin -v error -err_detect crccheck+explode -i "$work/out.ape" -f s16le -y "$work/back.raw" 2>/dev/null || check=FAILED
  cmp -s "$work/in.raw" "$work/back.raw" || check=FAILED
  awk -v l="$level" -v s="$seconds" -v a="$start" -v b="$end" -v ab="$ape_bytes" -v fb="$flac_bytes" -v c="$check" \
    'BEGIN { printf "level %d: %6.1fx real time, size %.3f of FLAC -8 (%d / %d bytes), decode %s\n", l, s / (b - a), ab / fb, ab, fb, c }'
done
