#!/usr/bin/env bash
# Runs a test program on a private Xvfb server with Qt's X11 platform, under openbox where it is
# installed. Usage: run-on-xvfb.sh [--need-wm] X_CLIENT PROGRAM [ARGS...]
# Exits 77 (skipped) when Xvfb, or openbox for a test that needs a window manager, is missing.
set -u
need_wm=0
if [ "${1:-}" = "--need-wm" ]; then need_wm=1; shift; fi
client=$1
shift
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: skipped"
  exit 77
fi
if [ $need_wm = 1 ] && ! command -v openbox >/dev/null; then
  echo "openbox is not installed: skipped"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:"
  cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

if command -v openbox >/dev/null; then
  HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  if ! "$client" wm-ready; then
    echo "openbox did not start:"
    cat "$work/openbox.log"
    exit 1
  fi
fi

export QT_QPA_PLATFORM=xcb
"$@"
