#!/usr/bin/env bash
# MP3 encoding speed: a 10-minute 44.1 kHz stereo WAV encoded to 128 kbit/s by the
# converter's verb mode and by `lame -b 128 -q 5` (the converter's own quality), in alternation.
# The last line is the median time ratio converter/lame (target: at most 1.10).
# RUNS sets the number of rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
exe="$root/build/app/TunemillConverter"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=600:color=pink:amplitude=0.2:sample_rate=44100" \
  -filter_complex "amerge=inputs=2" -ac 2 -c:a pcm_s16le "$tmp/in.wav"

# Target mp3 at 128 kbit/s into the source's folder; no questions, no saved list.
mkdir -p "$tmp/cfg/TunemillMp3WmaConverter"
cat > "$tmp/cfg/TunemillMp3WmaConverter/converter.ini" <<INI
[DlgBar]
TargetType=1
Bitrate=7
TargetPathListSelect=0
[Preference]
AskBeforeConverting=0
ReloadList=0
SaveList=0
ShowWelcome=0
INI

now() { date +%s.%N; }
ratios=()
for i in $(seq "${RUNS:-5}"); do
  rm -f "$tmp/in.mp3"
  t0=$(now)
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/cfg" "$exe" "convert|$tmp/in.wav|" >/dev/null 2>&1
  t1=$(now)
  lame --quiet -b 128 -q 5 "$tmp/in.wav" "$tmp/lame.mp3"
  t2=$(now)
  [ -s "$tmp/in.mp3" ] || { echo "the converter wrote no output" >&2; exit 1; }
  r=$(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.4f", (b - a) / (c - b) }')
  echo "round $i: converter $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b-a}')s lame $(awk -v b="$t1" -v c="$t2" 'BEGIN{printf "%.2f", c-b}')s ratio $r"
  ratios+=("$r")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'
