#!/usr/bin/env bash
# Runs inside a clean Debian 12 root (tools/try-deb.sh): installs the package with apt, then
# uses it as a user would and checks the outcome. Prints one line per check.
# Usage: use-package.sh DEB BUILD_DIR  (BUILD_DIR: the folder the package was built in)
set -uo pipefail
deb=$1
build=$2
data=$(dirname "$deb")/data
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
SAY_PASSED=1
source "$(dirname "$0")/checks.sh"

started=$SECONDS
# Without the mirror nothing can be installed: that is the machine's state, not a fault.
apt-get update -qq >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; echo "SKIP: no Debian mirror"; exit 77; }
# Only what the package depends on: it must work without its recommendations.
apt-get install -y -qq --no-install-recommends "$deb" >>/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; exit 1; }
echo "apt installed the package in $((SECONDS - started)) s"

multiarch=$(basename "$(dirname "$(ls /usr/lib/*/libc.so.6 | head -1)")")
modules() { # the modules sit where the programs look for them
  local m
  for m in r2or_label.so r2or_convert.so r2or_udisks.so; do
    [ -f "/usr/lib/$multiarch/r2or/$m" ] || { echo "no /usr/lib/$multiarch/r2or/$m"; return 1; }
  done
}
check "the modules are in /usr/lib/$multiarch/r2or" modules
no_build_paths() { # nothing installed names the build tree, nor any fixed path of a module
  local programs=(/usr/bin/r2or /usr/bin/r2or-cli /usr/lib/"$multiarch"/r2or/*.so) hits
  hits=$(grep -l -F -- "$build" "${programs[@]}")
  [ -z "$hits" ] || { echo "$build is named in: $hits"; return 1; }
  hits=$(grep -a -o -h -E '/[[:alnum:]_./-]*r2or_(label|convert|udisks)\.so' "${programs[@]}")
  [ -z "$hits" ] || { echo "module paths fixed at build time: $hits"; return 1; }
}
check "no path of the build tree, no fixed module path in the programs" no_build_paths
japanese_font() { # fontconfig finds the faces the label and window font is drawn with
  local found
  found=$(fc-list :lang=ja family 2>&1)
  grep -q 'IPAPGothic\|Noto Sans CJK JP' <<<"$found" || { echo "Japanese faces: $found"; return 1; }
}
check "a Japanese face is installed" japanese_font
no_ldconfig() { ! grep -rs ldconfig /var/lib/dpkg/info/r2or.*; }
check "no ldconfig in the maintainer scripts" no_ldconfig

helps() { # COMMAND: its --help answers without a display
  local out
  out=$(env -u DISPLAY r2or-cli "$1" --help) || { echo "exit code $?"; echo "$out"; return 1; }
  grep -q "^Usage: r2or-cli $1 " <<<"$out" || { echo "$out"; return 1; }
}
for command in add move sync; do
  check "r2or-cli $command --help" helps "$command"
done

source "$(dirname "$0")/audio-files.sh"
music=/tmp/music
mkdir -p "$music"
tagged "$music/一曲目.mp3" "$data/lame-vbr.mp3" "日本の歌" "山田太郎" "名曲集"
tagged "$music/二曲目.mp3" "$data/lame-vbr-mono32k.mp3" "夏の海辺" "佐藤花子" "名曲集"
wav "$music/三曲目.wav"

player=/tmp/player
mkdir -p "$player"
added=$(r2or-cli add --drive "$player" "$music/一曲目.mp3" "$music/二曲目.mp3" "$music/三曲目.wav" 2>&1)
code=$?
adds() {
  [ $code -eq 0 ] || { echo "exit code $code: $added"; return 1; }
  [ "$(tr '\n' ' ' <"$player/R2.OR")" = "3 TRACK001.MP3 TRACK002.MP3 TRACK003.MP3 " ] ||
    { echo "R2.OR: $(cat "$player/R2.OR")"; return 1; }
  local n
  for n in 1 2 3; do
    [ "$(wc -c <"$player/INFO/TRACK00$n.MP3")" -eq 1024 ] || { echo "record $n"; return 1; }
  done
  cmp -s "$player/MUSIC/TRACK001.MP3" "$music/一曲目.mp3" ||
    { echo "TRACK001.MP3 is not the file copied"; return 1; }
}
check "r2or-cli add copies two MP3s and converts a WAV" adds
converted() { # the WAV became an MP3: an ID3v2 tag or an MPEG audio frame first
  local head
  head=$(od -An -tx1 -N3 "$player/MUSIC/TRACK003.MP3" | tr -d ' ')
  [[ $head == 494433 || $head == ff[ef]* ]] || { echo "TRACK003.MP3 begins with $head"; return 1; }
  [ "$(wc -c <"$player/MUSIC/TRACK003.MP3")" -gt 10000 ] || { echo "TRACK003.MP3 is short"; return 1; }
}
check "the WAV is converted to MP3" converted

listing=$(r2or-cli list --drive "$player" 2>&1)
lists() {
  local expected
  expected=$(printf '%s\n' \
    "0	TRACK001.MP3	日本の歌	山田太郎	名曲集	$(wc -c <"$music/一曲目.mp3")" \
    "1	TRACK002.MP3	夏の海辺	佐藤花子	名曲集	$(wc -c <"$music/二曲目.mp3")")
  [ "$(head -2 <<<"$listing")" = "$expected" ] || { printf 'got:\n%s\nwanted:\n%s\n' "$listing" "$expected"; return 1; }
  grep -q "^2	TRACK003.MP3	" <<<"$listing" || { echo "$listing"; return 1; }
}
check "r2or-cli list shows the Shift-JIS tags" lists

# The label of a record: its width byte (offset 4) and its two bands (from offset 512), in hex.
label() {
  local width
  width=$(od -An -tu1 -j4 -N1 "$1" | tr -d ' ')
  echo "$width:$(od -An -tx1 -j512 -N$((2 * width)) "$1" | tr -d ' \n')"
}
one=$(label "$player/INFO/TRACK001.MP3")
two=$(label "$player/INFO/TRACK002.MP3")
glyphs() {
  # "山田太郎 - 日本の歌" and "佐藤花子 - 夏の海辺": the same number of characters. Drawn with a
  # face that lacks them, both are the same row of boxes; drawn with Japanese glyphs, they differ.
  [ "${one%%:*}" -gt 0 ] || { echo "label 1 is empty"; return 1; }
  [ -n "$(tr -d '0:' <<<"${one#*:}")" ] || { echo "label 1 has no ink"; return 1; }
  [ "${one#*:}" != "${two#*:}" ] || { echo "both labels are the same picture (boxes): $one"; return 1; }
}
check "the labels are drawn with Japanese glyphs, not boxes" glyphs

# The window, offscreen, writes a file given on its command line (DirectWriteMode), with the
# same label as r2or-cli draws for the same tags.
window() {
  local desk=/tmp/desk run=/tmp/run pid i
  mkdir -p "$desk" /root/.config/r2or "$run"
  chmod 700 "$run"
  printf '[Drive]\r\nDrive=p\r\nFolder=file://%s\r\n[Mode]\r\nDirectWriteMode=1\r\n' "$desk" \
    >/root/.config/r2or/r2or.INI
  printf '0\n' >"$desk/R2.OR"
  XDG_RUNTIME_DIR=$run QT_QPA_PLATFORM=offscreen r2or "$music/一曲目.mp3" </dev/null \
    >/tmp/window.log 2>&1 &
  pid=$!
  for i in $(seq 300); do
    [ "$(tr '\n' ' ' <"$desk/R2.OR")" = "1 TRACK001.MP3 " ] && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$(tr '\n' ' ' <"$desk/R2.OR")" = "1 TRACK001.MP3 " ] ||
    { echo "R2.OR: $(cat "$desk/R2.OR")"; cat /tmp/window.log; return 1; }
  local drawn
  drawn=$(label "$desk/INFO/TRACK001.MP3")
  [ "$drawn" = "$one" ] || { printf 'window: %s\ncli:    %s\n' "$drawn" "$one"; return 1; }
}
check "the window writes offscreen, with the same label" window

checks_done
