#!/usr/bin/env bash
# Makes the seed corpus of every harness: small files written by the ffmpeg CLI and by
# our own APE compressor, and a few text files.
# Usage: tests/fuzz/make_seeds.sh OUTPUT_FOLDER FUZZ_BUILD_FOLDER
set -euo pipefail
out=$1
build=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -v error -y -nostdin "$@"; }
tone() { echo "-f lavfi -i aevalsrc=0.5*sin(2*PI*440*t):s=${1:-8000}:d=${2:-0.1}"; }
seeds() { mkdir -p "$out/$1"; echo "$out/$1"; }

d=$(seeds FuzzId3)
ff $(tone) -c:a libmp3lame -b:a 8k -id3v2_version 3 -metadata title=Title -metadata artist=Artist \
  -metadata album=Album -metadata track=3 -metadata date=1999 -metadata genre=Rock "$d/v23.mp3"
ff $(tone) -c:a libmp3lame -b:a 8k -id3v2_version 4 -metadata title='Tïtle' -write_id3v1 1 "$d/v24v1.mp3"
ff -f lavfi -i color=c=red:s=8x8:d=1 -frames:v 1 "$tmp/cover.png"
ff $(tone) -i "$tmp/cover.png" -map 0 -map 1 -c:a libmp3lame -b:a 8k -c:v copy -id3v2_version 3 \
  -metadata:s:v comment='Cover (front)' "$d/picture.mp3"

d=$(seeds FuzzMpeg)
ff $(tone) -c:a libmp3lame -b:a 8k "$d/plain.mp3"
ff $(tone 22050) -c:a mp2 -b:a 32k "$d/layer2.mp2"
cp "$out/FuzzId3/v24v1.mp3" "$d/"

d=$(seeds FuzzMp4)
ff $(tone) -c:a aac -b:a 16k -metadata title=Title -metadata artist=Artist -metadata track=2/9 "$d/tagged.m4a"
ff $(tone) -c:a aac -b:a 16k -movflags +faststart -metadata album=Album "$d/faststart.m4a"
ff $(tone) -c:a aac -b:a 16k "$d/untagged.m4a"

d=$(seeds FuzzAsf)
ff $(tone) -c:a wmav2 -b:a 24k -metadata title=Title -metadata artist=Artist -metadata album=Album \
  -metadata WM/Year=2001 -metadata genre=Pop -metadata track=4 "$d/tagged.wma"
ff $(tone) -c:a wmav2 -b:a 24k "$d/untagged.wma"
# A metadata library (a record of another language, and one of the file) in the header extension.
cp "$d/tagged.wma" "$d/library.wma"
/usr/bin/python3 - "$d/library.wma" <<'PY'
import sys
from mutagen.asf import ASF, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f['WM/Composer'] = [ASFUnicodeAttribute('Composer', language=1)]
f.save()
PY

d=$(seeds FuzzOggComments)
ff $(tone) -c:a libvorbis -q:a 0 -metadata title=Title -metadata artist=Artist "$d/tagged.ogg"
ff $(tone 8000 0.3) -ac 2 -c:a libvorbis -q:a 0 "$d/stereo.ogg"

d=$(seeds FuzzWav)
for fmt in pcm_u8 pcm_s16le pcm_s24le pcm_s32le; do
  ff $(tone 8000 0.05) -ac 2 -c:a "$fmt" "$d/$fmt.wav"
done
ff $(tone 8000 0.05) -c:a pcm_s16le -rf64 always "$d/rf64.wav"

d=$(seeds FuzzApe)
ff $(tone 8000 0.2) -ac 2 -f s16le "$tmp/pcm16.raw"
ff $(tone 8000 0.2) -ac 1 -f u8 "$tmp/pcm8.raw"
for level in 1000 2000 3000 4000 5000; do
  "$build/tests/fuzz/ape_encode_tool_fuzz" "$level" 2 16 8000 "$tmp/pcm16.raw" "$d/l$level.ape" 512 >/dev/null
done
"$build/tests/fuzz/ape_encode_tool_fuzz" 2000 1 8 8000 "$tmp/pcm8.raw" "$d/8bit.ape" 512 >/dev/null

d=$(seeds FuzzXmcd)
printf '# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t17300\n#\n# Disc length: 600 seconds\n#\n# Revision: 2\n# Submitted via: Tool 1.0\n#\nDISCID=1502ec02\nDTITLE=Band / Disc\nDYEAR=1999\nDGENRE=Rock\nTTITLE0=One\nTTITLE1=Two \\n with\\tescapes\nTTITLE1= continued\nEXTD=Notes\nEXTT0=\nEXTT1=\nPLAYORDER=1,0\n' >"$d/two.xmcd"
printf '# xmcd\r\n# Track frame offsets:\r\n#\t150\r\n# Disc length: 60 seconds\r\nDISCID=0200b201\r\nDTITLE=Only Title\r\nTTITLE0=Track\r\nEXTD=\r\nEXTT0=\r\nPLAYORDER=\r\n' >"$d/crlf.xmcd"

d=$(seeds FuzzCddbAnswer)
printf '200 rock 1502ec02 Band / Disc\r\n' >"$d/exact.txt"
printf '211 Found inexact matches, list follows\r\nrock 1502ec02 Band / Disc\r\njazz 1502ec03 Other / Album\r\n.\r\n' >"$d/inexact.txt"
printf '210 rock 1502ec02 CD database entry follows\n# xmcd\nDISCID=1502ec02\nDTITLE=Band / Disc\nTTITLE0=One\nEXTD=\nPLAYORDER=\n.\n' >"$d/read.txt"
printf '210 OK, site information follows\r\nfreedb.example http 80 /~cddb/cddb.cgi N037.20 W122.10 Somewhere\r\n.\r\n' >"$d/sites.txt"

d=$(seeds FuzzMmcAnswer)
# Answers in command order: each starts with a mode byte (0x20: the whole buffer).
printf '\x20\x05\x80\x05\x32\x1f\x00\x00\x00VENDOR  PRODUCT NAME    1.00' >"$d/inquiry.bin"
printf '\x00\x00\x00\xc0\x02\x00\x02\x00\x00\x00\x00\x0a\x00\x00\x00\x00\x04\x08' >"$d/notready.bin"

d=$(seeds FuzzCueSheet)
printf 'REM GENRE Rock\nPERFORMER "Band"\nTITLE "Disc"\nFILE "disc.wav" WAVE\n  TRACK 01 AUDIO\n    TITLE "One"\n    PERFORMER "A"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE "Two"\n    INDEX 00 02:58:50\n    INDEX 01 03:00:00\n  TRACK 03 AUDIO\n    INDEX 01 07:30:74\n' >"$d/three.cue"
printf 'FILE "x.wav" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 99:59:74\r\n' >"$d/crlf.cue"

d=$(seeds FuzzIniLanguage)
sed -n '1,40p' "$root/res/lan/English.ini" >"$d/english-head.ini"
printf '[Lan]\nId=1033\nName="Fuzz"\n[String]\nS1=%%s of %%d (%%5.2f%%%%)\nS24="Source folder"\n[MainWnd]\nPlaying=Playing %%s\n' >"$d/small.ini"
