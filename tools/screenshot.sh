#!/usr/bin/env bash
# Takes the README's screenshot: the window under Xvfb over a demo player of tagged tracks.
# Needs a build (./run.sh or ./test.sh first), ffmpeg, xvfb and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

player=$work/player
mkdir -p "$player/MUSIC" "$work/bin"
tracks=(
  "桜の咲く頃|春風バンド|四季"
  "夏の夜空|春風バンド|四季"
  "Autumn Leaves|The Quartet|Standards"
  "雪の街|ゆき|冬物語"
  "ソフトな午後|カフェ・トリオ|Cafe Sessions"
)
n=0
printf '%d\n' "${#tracks[@]}" > "$player/R2.OR"
for t in "${tracks[@]}"; do
  n=$((n + 1))
  IFS='|' read -r title artist album <<<"$t"
  name=$(printf 'TRACK%03d.MP3' "$n")
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((300 + n * 60)):duration=$((20 + n * 7))" \
    -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_xing 1 \
    -metadata title="$title" -metadata artist="$artist" -metadata album="$album" \
    -metadata track="$n" -f mp3 "$player/MUSIC/$name"
  printf '%s\n' "$name" >> "$player/R2.OR"
done

cp build/bin/r2or "$work/bin/r2or"
uri=$(python3 -c 'import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$player")
printf '[Drive]\r\nDrive=p\r\nFolder=%s\r\n[Form]\r\nTop=0\r\nLeft=0\r\n' "$uri" > "$work/bin/r2or.INI"

xvfb-run -a -s "-screen 0 800x600x24" bash -c "
  '$work/bin/r2or' & pid=\$!
  sleep 3
  import -window root -crop 652x478+0+0 '$out'
  kill \$pid"
echo "wrote $out"
