#!/usr/bin/env bash
# Like-for-like speed of every target type: the converter's verb run against the bare
# tool with the same settings, alternating, RUNS rounds each (default 5); then the
# batch of many one-second WAVs against a loop of sox calls, and adding 10,000 files to
# the list. Prints one table of median ratios (converter / tool: below 1 is faster).
# A one-target row also times both on a 0.1-second signal: their start-up, and the
# ratio of what is left after it (the conversion's own pace). The decode-<type> rows
# turn a source of each type, made by its everyday tool, into WAV against ffmpeg.
# LENGTH sets the test signal's seconds (default 120); ONLY=regex picks rows by name.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" Release >/dev/null
exe="$root/build/app/TunemillConverter"
listbench="$root/build/bench/list_add_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=${RUNS:-5}
length=${LENGTH:-120}
only=${ONLY:-.}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=$length:sample_rate=44100" \
  -f lavfi -i "anoisesrc=duration=$length:color=pink:amplitude=0.2:sample_rate=44100" \
  -filter_complex "amerge=inputs=2" -ac 2 -c:a pcm_s16le "$tmp/in.wav"
ffmpeg -nostdin -v error -i "$tmp/in.wav" -t 0.1 -c:a pcm_s16le "$tmp/short.wav"

# A settings folder for one target: type and bit-rate index of the target bar, the
# output folder, and the encoder file with its defaults and the APE level.
config() { # name type bitrateIndex apeLevel outDir
  local cfg="$tmp/cfg-$1/TunemillMp3WmaConverter"
  mkdir -p "$cfg" "$5"
  cat > "$cfg/converter.ini" <<INI
[DlgBar]
TargetType=$2
Bitrate=$3
TargetPathListCount=1
TargetPathList0=$5/
TargetPathListSelect=1
[Preference]
AskBeforeConverting=0
ReloadList=0
SaveList=0
ShowWelcome=0
INI
  python3 - "$cfg/cvtconfig.dat" "$4" <<'PY'
import struct, sys
mp3 = [-1, 1, 0, 0, 0, 0, 0, 0, 320, 0, 1, 5]   # the encoder's own defaults
ogg = [-1, -1]
open(sys.argv[1], "wb").write(struct.pack("<16i", 1, *mp3, *ogg, int(sys.argv[2])))
PY
  echo "$tmp/cfg-$1"
}

convert() { # cfgHome argument
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$1" "$exe" "$2" >/dev/null 2>&1
}

rows=()
# The source is in.wav and short.wav unless SRC and SHORT name others.
row() { # name type bitrateIndex apeLevel "tool command using $IN and $OUT"
  local name=$1
  [[ $name =~ $only ]] || return 0
  local src=${SRC:-$tmp/in.wav} short=${SHORT:-$tmp/short.wav}
  local out="$tmp/out-$name" cfg ratios=() ct=() tt=() cs=() ts=()
  cfg=$(config "$name" "$2" "$3" "$4" "$out")
  for i in $(seq "$runs"); do
    local t0 t1 t2 t3 t4
    rm -rf "$out" && mkdir -p "$out"
    t0=$(now); convert "$cfg" "convert|$src|"; t1=$(now)
    IN="$src" OUT="$out/tool" bash -c "$5" >/dev/null 2>&1; t2=$(now)
    [ -n "$(ls "$out" | grep -v '^tool')" ] || { echo "$name: the converter wrote no output" >&2; exit 1; }
    rm -rf "$out" && mkdir -p "$out"
    convert "$cfg" "convert|$short|"; t3=$(now)
    IN="$short" OUT="$out/tool" bash -c "$5" >/dev/null 2>&1; t4=$(now)
    ct+=("$(elapsed "$t0" "$t1")"); tt+=("$(elapsed "$t1" "$t2")")
    cs+=("$(elapsed "$t2" "$t3")"); ts+=("$(elapsed "$t3" "$t4")")
    ratios+=("$(awk -v c="${ct[-1]}" -v t="${tt[-1]}" 'BEGIN { printf "%.4f", c / t }')")
  done
  local cm tm csm tsm
  cm=$(printf '%s\n' "${ct[@]}" | median); tm=$(printf '%s\n' "${tt[@]}" | median)
  csm=$(printf '%s\n' "${cs[@]}" | median); tsm=$(printf '%s\n' "${ts[@]}" | median)
  rows+=("$(printf '%-12s %9ss %9ss %8s %9ss %9ss %8s' "$name" "$cm" "$tm" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$csm" "$tsm" "$(awk -v c="$cm" -v t="$tm" -v a="$csm" -v b="$tsm" \
      'BEGIN { if (t - b > 0 && c - a > 0) printf "%.3f", (c - a) / (t - b); else print "-" }')")")
}

row wav   0 7 2000 'sox "$IN" "$OUT.wav"'
row mp3   1 7 2000 'lame --quiet -b 128 -q 5 "$IN" "$OUT.mp3"'
row wma   2 7 2000 'ffmpeg -nostdin -v error -y -i "$IN" -c:a wmav2 -b:a 128k "$OUT.wma"'
row ogg   3 7 2000 'oggenc -Q --managed -b 128 -o "$OUT.ogg" "$IN"'
row m2a   5 9 2000 'ffmpeg -nostdin -v error -y -i "$IN" -c:a mp2 -b:a 192k -f mp2 "$OUT.m2a"'
row mp2   6 9 2000 'ffmpeg -nostdin -v error -y -i "$IN" -c:a mp2 -b:a 192k "$OUT.mp2"'
for level in 1000 2000 3000 4000 5000; do
  row "ape-$level" 4 7 "$level" 'flac -s -f -8 "$IN" -o "$OUT.flac"'
done

# Decoding each source type to 16-bit WAV. The sources (full and 0.1-second) are made
# by each type's everyday tool; APE by our own APE target.
source_of() { # type wav out
  case $1 in
    ogg) oggenc -Q --managed -b 128 -o "$3" "$2" ;;
    flac) flac -s -f -5 "$2" -o "$3" ;;
    wma) ffmpeg -nostdin -v error -y -i "$2" -c:a wmav2 -b:a 128k "$3" ;;
    m4a) ffmpeg -nostdin -v error -y -i "$2" -c:a aac -b:a 128k "$3" ;;
    mp3) lame --quiet -b 128 -q 5 "$2" "$3" ;;
    ape)
      local dir="$tmp/ape-src" cfg
      cfg=$(config ape-src 4 7 2000 "$dir")
      convert "$cfg" "convert|$2|"
      mv "$dir/$(basename "${2%.wav}").ape" "$3" ;;
  esac
}
for type in ogg flac wma ape m4a mp3; do
  [[ "decode-$type" =~ $only ]] || continue
  mkdir -p "$tmp/src-$type"
  source_of "$type" "$tmp/in.wav" "$tmp/src-$type/in.$type"
  source_of "$type" "$tmp/short.wav" "$tmp/src-$type/short.$type"
  SRC="$tmp/src-$type/in.$type" SHORT="$tmp/src-$type/short.$type" \
    row "decode-$type" 0 7 2000 'ffmpeg -nostdin -v error -y -i "$IN" -c:a pcm_s16le "$OUT.wav"'
done

# Many short files: one verb run for the whole batch against one sox call per file.
batch_rows=()
batch() { # count
  local n=$1 dir="$tmp/batch-$1" out="$tmp/batch-$1-out" arg="convert|" cfg
  [[ "batch-$n" =~ $only ]] || return 0
  mkdir -p "$dir"
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -ac 2 -c:a pcm_s16le "$dir/0.wav"
  for i in $(seq 1 $((n - 1))); do cp "$dir/0.wav" "$dir/$i.wav"; done
  for i in $(seq 0 $((n - 1))); do arg+="$dir/$i.wav|"; done
  cfg=$(config "batch-$n" 0 7 2000 "$out")
  local ct=() tt=() ratios=()
  for r in $(seq "$runs"); do
    rm -rf "$out" "$out-sox" && mkdir -p "$out" "$out-sox"
    local t0 t1 t2
    t0=$(now); convert "$cfg" "$arg"; t1=$(now)
    for i in $(seq 0 $((n - 1))); do sox "$dir/$i.wav" "$out-sox/$i.wav"; done; t2=$(now)
    [ "$(ls "$out" | wc -l)" -eq "$n" ] || { echo "batch-$n: the converter wrote $(ls "$out" | wc -l) files" >&2; exit 1; }
    ct+=("$(elapsed "$t0" "$t1")"); tt+=("$(elapsed "$t1" "$t2")")
    ratios+=("$(awk -v c="${ct[-1]}" -v t="${tt[-1]}" 'BEGIN { printf "%.4f", c / t }')")
  done
  local cm
  cm=$(printf '%s\n' "${ct[@]}" | median)
  batch_rows+=("$(printf '%-12s %9ss %9ss %8s   %.2f ms/file' "batch-$n" "$cm" "$(printf '%s\n' "${tt[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(awk -v c="$cm" -v n="$n" 'BEGIN { print c * 1000 / n }')")")
}
for n in 100 1000 2000; do batch "$n"; done

# A library: 60 mixed files (MP3, FLAC, Ogg, M4A of 3 to 5 minutes, made here) to MP3
# 128 kbit/s in one verb run on every core, against ffmpeg on every core (xargs -P) with
# the same encoder settings, and against the converter one job at a time; with the run's
# peak memory. LIBRARY_RUNS rounds (default 3); the one-job-at-a-time run, which takes
# minutes, only in the first SERIAL_RUNS of them (default 1).
library_rows=()
if [[ "library" =~ $only ]]; then
  lib="$tmp/library" libout="$tmp/library-out" cores=$(nproc)
  mkdir -p "$lib"
  make_one() { # index folder
    local i=$1 dur=$((180 + ($1 * 37) % 120)) codec
    case $(($1 % 4)) in
      0) codec="-c:a libmp3lame -b:a 192k"; ext=mp3 ;;
      1) codec="-c:a flac"; ext=flac ;;
      2) codec="-c:a libvorbis -q:a 4"; ext=ogg ;;
      3) codec="-c:a aac -b:a 160k"; ext=m4a ;;
    esac
    ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$((200 + $1 * 13)):duration=$dur:sample_rate=44100" \
      -f lavfi -i "anoisesrc=duration=$dur:color=pink:amplitude=0.1:sample_rate=44100:seed=$1" \
      -filter_complex amerge=inputs=2 -ac 2 $codec "$2/$(printf '%02d' "$1").$ext"
  }
  export -f make_one
  seq 0 59 | xargs -P"$cores" -I{} bash -c 'make_one {} "$0"' "$lib"
  cfg=$(config library 1 7 2000 "$libout")
  arg="convert|"
  for f in "$lib"/*; do arg+="$f|"; done
  lib_convert() { # jobs ("" for every core)
    rm -rf "$libout" && mkdir -p "$libout"
    local t0 t1
    t0=$(now)
    env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$cfg" ${1:+TUNEMILL_JOBS=$1} /usr/bin/time -f %M -o "$tmp/library-rss" \
      "$exe" "$arg" >/dev/null 2>&1 || { echo "library: the converter failed" >&2; exit 1; }
    t1=$(now)
    [ "$(ls "$libout" | wc -l)" -eq 60 ] || { echo "library: the converter wrote $(ls "$libout" | wc -l) files" >&2; exit 1; }
    elapsed "$t0" "$t1"
  }
  cv=() ff=() one=() rss=()
  for r in $(seq "${LIBRARY_RUNS:-3}"); do
    cv+=("$(lib_convert "")"); rss+=("$(cat "$tmp/library-rss")")
    rm -rf "$libout-ff" && mkdir -p "$libout-ff"
    t0=$(now)
    ls "$lib" | xargs -P"$cores" -I{} ffmpeg -nostdin -v error -y -i "$lib/{}" -c:a libmp3lame -b:a 128k \
      -compression_level 5 "$libout-ff/{}.mp3"
    t1=$(now); ff+=("$(elapsed "$t0" "$t1")")
    if [ "$r" -le "${SERIAL_RUNS:-1}" ]; then one+=("$(lib_convert 1)"); fi
  done
  cm=$(printf '%s\n' "${cv[@]}" | median); fm=$(printf '%s\n' "${ff[@]}" | median); om=$(printf '%s\n' "${one[@]}" | median)
  library_rows+=("$(printf '%-12s %9ss %9ss %8s   one job at a time %.1fs (%.2fx slower), peak %d MB, %d cores' library \
    "$cm" "$fm" "$(awk -v c="$cm" -v t="$fm" 'BEGIN { printf "%.3f", c / t }')" "$om" \
    "$(awk -v o="$om" -v c="$cm" 'BEGIN { print o / c }')" "$(printf '%s\n' "${rss[@]}" | sort -n | tail -1 | awk '{ print int($1 / 1024) }')" "$cores")")
fi

echo
printf '%-12s %10s %10s %8s %10s %10s %8s
' target converter tool ratio "its start" "tool's" pace
printf '%s
' "${rows[@]}" "${batch_rows[@]}" "${library_rows[@]}"

# Adding 10,000 short files (WAV, MP3, Ogg, FLAC, M4A, 2,000 each, tagged, made by the
# usual tools) to the list, program start included.
if [[ "list-add" =~ $only ]] && [ -x "$listbench" ]; then
  dir="$tmp/list" src="$tmp/list-src"
  per=2000
  mkdir -p "$dir" "$src"
  sox -n -r 44100 -c 2 -b 16 "$src/a.wav" synth 1 sine 440
  lame --quiet -b 128 --tt Song --ta Band --tl Disc "$src/a.wav" "$src/a.mp3"
  oggenc -Q -b 128 -t Song -a Band -l Disc -o "$src/a.ogg" "$src/a.wav"
  flac -s -T TITLE=Song -T ARTIST=Band -T ALBUM=Disc -o "$src/a.flac" "$src/a.wav"
  ffmpeg -nostdin -v error -i "$src/a.wav" -c:a aac -b:a 128k -metadata title=Song -metadata artist=Band "$src/a.m4a"
  python3 - "$src" "$dir" "$per" <<'PY'
import shutil, sys
src, dst, per = sys.argv[1], sys.argv[2], int(sys.argv[3])
for ext in ("wav", "mp3", "ogg", "flac", "m4a"):
    for i in range(1, per + 1):
        shutil.copyfile(f"{src}/a.{ext}", f"{dst}/{i}.{ext}")
PY
  files=$((per * 5))
  cfg=$(config list 0 7 2000 "$tmp/out-list")
  rates=()
  for r in $(seq "$runs"); do
    t0=$(now)
    count=$(QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$cfg" "$listbench" "$dir" 2>/dev/null)
    t1=$(now)
    [ "$count" = "$files items" ] || { echo "list-add: the list holds $count, not $files" >&2; exit 1; }
    rates+=("$(awk -v n="$files" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / (b - a) }')")
  done
  printf '%-12s %s files/s (median of %d runs, program start included)\n' list-add "$(printf '%s\n' "${rates[@]}" | median)" "$runs"
fi
