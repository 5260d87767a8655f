#!/usr/bin/env bash
# The window's controls as a screen reader sees them over AT-SPI: the list, the format box, the
# message line and the capacity bar have names, and a row's state is in words.
# Usage: accessibility.sh R2OR_EXECUTABLE DATA_FOLDER; run under run-on-xvfb.sh. Exits 77 when
# the accessibility bus or pyatspi is missing.
set -u
r2or=$1
data=$2
py=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
if ! [ -x "$launcher" ] || ! command -v dbus-run-session >/dev/null ||
  ! "$py" -c 'import pyatspi' 2>/dev/null; then
  echo "at-spi2-core, dbus or python3-pyatspi is missing: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/player/MUSIC"
cp "$r2or" "$work/bin/r2or"
cp "$data/lame-cbr128.mp3" "$work/player/MUSIC/TRACK001.MP3"
cp "$data/ffmpeg-cbr-v23.mp3" "$work/waiting.mp3"
printf '1\nTRACK001.MP3\n' >"$work/player/R2.OR"
printf '[Drive]\r\nDrive=p\r\nFolder=file://%s\r\n' "$work/player" >"$work/bin/r2or.INI"

export work py launcher
exec dbus-run-session -- bash -c '
  "$launcher" --launch-immediately >/dev/null 2>&1 &
  launcher_pid=$!
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR=$work/run
  mkdir -p "$work/run" && chmod 700 "$work/run"
  "$work/bin/r2or" "$work/waiting.mp3" >"$work/r2or.log" 2>&1 &
  r2or_pid=$!
  "$py" - <<"PY"
import sys, time
import pyatspi

def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        out.append((node.getRoleName(), node.name or "", node.description or ""))
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), out, depth + 1)
    except Exception:
        pass

wanted = ["曲の一覧", "ラベルの書式", "容量"]
found = []
for _ in range(100):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for app in desktop:
        if app is not None and app.name == "r2or":
            walk(app, found)
    names = [n for _, n, _ in found]
    if all(w in names for w in wanted) and any(n.startswith("未転送: ") for n in names):
        break
    time.sleep(0.2)
names = [n for _, n, _ in found]
failures = 0
for w in wanted:
    if w in names:
        print("ok: a control named", w)
    else:
        print("FAIL: no control named", w); failures += 1
for prefix in ["メッセージ: ", "未転送: ", "プレイヤー上: "]:
    if any(n.startswith(prefix) for n in names):
        print("ok: a name begins with", prefix)
    else:
        print("FAIL: no name begins with", prefix); failures += 1
if failures:
    print("names seen:", sorted(set(n for n in names if n)))
sys.exit(1 if failures else 0)
PY
  code=$?
  kill $r2or_pid $launcher_pid 2>/dev/null
  wait 2>/dev/null
  exit $code
'
