#!/usr/bin/env bash
# Takes the README's screenshot: the window on Xvfb under openbox over a generated player, after
# a Write, with two more files waiting and the label preview open. With a second argument, a
# folder, it goes on and takes named states there too (the message line shown whole, the
# questions, the context menu, the re-labelling note, help, the font dialog).
# Needs a build (./test.sh first) and what tools/install-deps.sh --screenshot installs.
# Usage: tools/screenshot.sh [OUT.png] [STATES_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
states=${2:-}
client=build/tests/app/x_client
for tool in ffmpeg Xvfb openbox import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -x build/bin/r2or ] && [ -x "$client" ] || { echo "build first (./test.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# title|artist|album of the tracks on the player, then of the files dropped later.
on_player=(
  "桜の咲く頃|春風バンド|四季"
  "夏の夜空|春風バンド|四季"
  "Autumn Leaves|The Quartet|Standards"
)
written=(
  "雪の街|ゆき|冬物語"
  "ソフトな午後|カフェ・トリオ|Cafe Sessions"
)
waiting=(
  "星めぐりの歌|宮沢楽団|童謡集"
  "Blue Hour|Night Drive|City Lights"
)
mp3() { # file n title artist album
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((300 + $2 * 60)):duration=$((20 + $2 * 7))" \
    -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_xing 1 \
    -metadata title="$3" -metadata artist="$4" -metadata album="$5" -metadata track="$2" \
    -f mp3 "$1"
}
player=$work/player
mkdir -p "$player/MUSIC" "$work/bin" "$work/files"
printf '%d\n' "${#on_player[@]}" > "$player/R2.OR"
n=0
for t in "${on_player[@]}"; do
  n=$((n + 1))
  IFS='|' read -r title artist album <<<"$t"
  name=$(printf 'TRACK%03d.MP3' "$n")
  mp3 "$player/MUSIC/$name" "$n" "$title" "$artist" "$album"
  printf '%s\n' "$name" >> "$player/R2.OR"
done
files() { # prefix entries...
  local prefix=$1
  shift
  for t in "$@"; do
    n=$((n + 1))
    IFS='|' read -r title artist album <<<"$t"
    mp3 "$work/files/$prefix$n.mp3" "$n" "$title" "$artist" "$album"
    echo "$work/files/$prefix$n.mp3"
  done
}
mapfile -t first < <(files written "${written[@]}")
mapfile -t second < <(files waiting "${waiting[@]}")

cp build/bin/r2or "$work/bin/r2or"
uri=$(python3 -c 'import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$player")
printf '[Form]\r\nTop=0\r\nLeft=0\r\n[Drive]\r\nDrive=p\r\nFolder=%s\r\n' "$uri" > "$work/bin/r2or.INI"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
HOME=$work openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
"$client" wm-ready
QT_QPA_PLATFORM=xcb "$work/bin/r2or" >/dev/null 2>&1 &
pids+=($!)

title='It may be software to manage "r2.or"'
for _ in $(seq 100); do "$client" frame "$title" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
read -r cx cy _ ch < <("$client" frame "$title" | sed -n 2p)
at() { echo $((cx + $1)) $((cy + $2)); }

"$client" drop $(at 320 200) "${first[@]}"
sleep 1
# From here on quickly, while the status bar still shows what the Write did.
"$client" click $(at 524 34) # Write
sleep 0.5
"$client" drop $(at 320 200) "${second[@]}"
sleep 0.5
"$client" click $(at 100 80) # a row, then the first file waiting
"$client" key End
"$client" key Up
"$client" key Menu
sleep 0.3
# From the bottom: help, the Kill question, add files, (re-label, disabled for a file waiting,
# is passed over), the label preview.
for _ in 1 2 3 4; do "$client" key Up; done
"$client" key Return
sleep 0.5
"$client" click $(at 400 440) # back to the main window, out of the list

read -r _ _ mw mh < <("$client" frame "$title" | head -n1)
read -r px py pw ph < <("$client" frame "ラベルの見本" | head -n1)
width=$(( px + pw > mw ? px + pw : mw ))
height=$(( py + ph > mh ? py + ph : mh ))
import -window root -crop "${width}x${height}+0+0" +repage "$out"
echo "wrote $out"
[ -n "$states" ] || exit 0

mkdir -p "$states"
shot() { # name: the whole screen as it is now
  sleep 0.6
  import -window root "$states/$1.png"
  echo "wrote $states/$1.png"
}
printf 'not audio' >"$work/files/とても長い名前の説明ファイル.txt"
"$client" drop $(at 320 75) "$work/files/とても長い名前の説明ファイル.txt" # above the preview
sleep 0.5
shot message-cut
"$client" click $(at 60 $((ch - 32))) # the message line, clicked: shown whole
shot message-whole
"$client" click $(at 100 80)
"$client" key F5 # pending entries: Refresh asks, いいえ by default
shot question-refresh
"$client" key Return
"$client" click $(at 100 80)
"$client" key Menu # at the current row, with the new items
shot context-menu
"$client" key Escape
# A new format: the preview says that the player holds the old label.
"$client" click $(at 236 $((ch - 33)))
"$client" key End
for k in space x; do "$client" key "$k"; done
"$client" click $(at 100 80)
shot preview-relabel-needed
"$client" key Menu
for _ in 1 2 3 4; do "$client" key Up; done
"$client" key Return # re-label the selected track
shot preview-relabelled
printf 'left over' >"$player/MUSIC/TRACK009.MP3"
"$client" key Menu
for _ in 1 2 3 4 5 6 7; do "$client" key Up; done # the clean command
"$client" key Return
shot question-clean
"$client" key Return
"$client" key Menu
"$client" key Up
"$client" key Return
shot help
"$client" key Return
"$client" click $(at 392 16) # font?
shot font-dialog
"$client" key Escape
