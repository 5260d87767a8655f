#!/usr/bin/env bash
# The window's command line, run as a user would: `r2or FILE` adds the file after the start-up
# Refresh, a second `r2or FILE` hands its file to the running window and exits, and a window
# that was killed leaves no socket in the way of the next one.
# Usage: command-line.sh R2OR_EXECUTABLE DATA_FOLDER (on the offscreen platform).
set -euo pipefail
r2or=$1
data=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The player holds one track; DirectWriteMode writes every file that is added, so what the
# window added shows on the player.
player=$work/player
mkdir -p "$player/MUSIC" "$work/bin" "$work/music/sub" "$work/run"
chmod 700 "$work/run"
cp "$data/lame-cbr128.mp3" "$player/MUSIC/TRACK001.MP3"
printf '1\nTRACK001.MP3\n' >"$player/R2.OR"
cp "$data/lame-vbr.mp3" "$work/music/first.mp3"
cp "$data/ffmpeg-cbr-v23.mp3" "$work/music/sub/二曲目 b.mp3"
cp "$data/lame-cbr-mpeg25.mp3" "$work/music/third.mp3"
cp "$r2or" "$work/bin/r2or"
# Its modules go with it: they are found beside the program.
ln -s "$(dirname "$r2or")"/r2or_*.so "$work/bin/"
printf '[Drive]\r\nDrive=p\r\nFolder=file://%s\r\n[Mode]\r\nDirectWriteMode=1\r\n' "$player" \
  >"$work/bin/r2or.INI"
export XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=offscreen

# Waits up to 20 s for the player's playlist to read $1 (lines joined by spaces).
wait_playlist() {
  for _ in $(seq 200); do
    [ "$(tr '\n' ' ' <"$player/R2.OR")" = "$1" ] && return 0
    sleep 0.1
  done
  echo "playlist: $(tr '\n' ' ' <"$player/R2.OR")" >&2
  return 1
}
wait_socket() {
  for _ in $(seq 200); do
    [ -S "$work/run/r2or-$(id -u)" ] && return 0
    sleep 0.1
  done
  return 1
}
# Runs a second r2or that must hand over and end within 10 s; its exit code is returned.
hand_over() {
  timeout 10 "$work/bin/r2or" "$@" </dev/null
}

# A relative name, from the folder it is relative to; the player's own track stays first.
(cd "$work/music" && exec "$work/bin/r2or" first.mp3 </dev/null >"$work/first.log" 2>&1) &
pids+=($!)
first=$!
if wait_playlist "2 TRACK001.MP3 TRACK002.MP3 " &&
  cmp -s "$player/MUSIC/TRACK002.MP3" "$work/music/first.mp3"; then
  echo "ok: r2or FILE adds the file after the start-up Refresh"
else
  fail "r2or FILE did not add the file after the player's track"
fi

# A second r2or, from another folder and with a name of Japanese text and a space: exit 0, and
# the first window writes the file.
wait_socket || fail "the first window does not listen"
if (cd "$work/music/sub" && hand_over "二曲目 b.mp3"); then
  if wait_playlist "3 TRACK001.MP3 TRACK002.MP3 TRACK003.MP3 " &&
    cmp -s "$player/MUSIC/TRACK003.MP3" "$work/music/sub/二曲目 b.mp3"; then
    echo "ok: a second r2or hands its file to the running window"
  else
    fail "the running window did not add the handed-over file"
  fi
else
  fail "the second r2or did not hand over and exit 0 (code $?)"
fi
kill -0 "$first" 2>/dev/null || fail "the first window ended"

# A window killed without a chance to clean up leaves its socket; the next window takes the
# name over, and a later r2or reaches that one.
kill -9 "$first"
wait "$first" 2>/dev/null || true
socket=$work/run/r2or-$(id -u)
[ -S "$socket" ] || fail "no socket left behind to test with"
stale=$(stat -c %i "$socket")
"$work/bin/r2or" </dev/null >"$work/again.log" 2>&1 &
pids+=($!)
again=$!
for _ in $(seq 200); do # until the new window has made a socket of its own
  [ -S "$socket" ] && [ "$(stat -c %i "$socket")" != "$stale" ] && break
  sleep 0.1
done
if hand_over "$work/music/third.mp3" &&
  wait_playlist "4 TRACK001.MP3 TRACK002.MP3 TRACK003.MP3 TRACK004.MP3 "; then
  echo "ok: a window after a killed one takes over its socket"
else
  fail "the window after a killed one did not take the hand-over"
  cat "$work/again.log" >&2
fi
kill -0 "$again" 2>/dev/null || fail "the window after a killed one ended"

# Without any display: our own message and exit code 2, not the toolkit's abort; the help
# follows a Japanese locale.
for args in "$work/music/third.mp3" "--bogus"; do
  code=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/bin/r2or" $args \
    </dev/null >"$work/nodisplay.out" 2>"$work/nodisplay.err" || code=$?
  if [ "$code" = 2 ] && grep -q '^r2or: ' "$work/nodisplay.err" &&
    ! grep -q 'Reinstalling' "$work/nodisplay.err"; then
    echo "ok: r2or $args without a display says why and exits 2"
  else
    fail "r2or $args without a display: exit $code, $(cat "$work/nodisplay.err")"
  fi
done
if LANG=ja_JP.UTF-8 LC_ALL= "$work/bin/r2or" --help | grep -q '^使い方: r2or'; then
  echo "ok: the help is Japanese under a Japanese locale"
else
  fail "the help is not Japanese under a Japanese locale"
fi

if [ "$failures" -ne 0 ]; then
  cat "$work/first.log" >&2
  echo "0 passed, $failures failed"
  exit 1
fi
