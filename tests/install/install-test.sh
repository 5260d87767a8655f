#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a packager check:
# the desktop entry, the AppStream metainfo, the man pages (no groff warnings, every r2or-cli
# command and option documented), the icons, the bash completion, and --help and --version of
# both programs with no display.
# Usage: install-test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
source "$(dirname "$0")/checks.sh"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || {
  echo "cmake --install failed" >&2
  exit 1
}
id=org.r2or.R2or
version=$(sed -n 's/.*(\([0-9.]*\)).*/\1/p;q' "$(dirname "$0")/../../data/debian/changelog")
share=$prefix/share

installed() {
  local f
  for f in bin/r2or bin/r2or-cli share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/man/man1/r2or.1.gz \
    share/man/man1/r2or-cli.1.gz share/bash-completion/completions/r2or-cli \
    share/doc/r2or/copyright; do
    [ -f "$prefix/$f" ] || { echo "missing $f"; return 1; }
  done
}
check "every file is installed" installed

# Each PNG is the size its folder says (width and height from the PNG header).
icon_sizes() {
  local size png dims
  for size in 16 22 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}') || return 1
    [ "$dims" = "${size}x${size}" ] || { echo "$png is $dims"; return 1; }
  done
}
check "the icons have their sizes" icon_sizes

check "desktop-file-validate" desktop-file-validate "$share/applications/$id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
entry_fits() { # the entry starts the installed program with the files and names the icon
  local desktop=$share/applications/$id.desktop
  grep -qx 'Exec=r2or %F' "$desktop" && grep -qx "Icon=$id" "$desktop" &&
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
      "$share/metainfo/$id.metainfo.xml"
}
check "the desktop entry, icon and metainfo fit together" entry_fits

no_warnings() { # PAGE: man formats it without a word on standard error
  local errors
  errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
  [ -z "$errors" ] || { echo "$errors"; return 1; }
}
for page in r2or r2or-cli; do
  check "$page(1) names version $version" grep -q "^\.TH .* \"r2or $version\"" \
    <(zcat "$share/man/man1/$page.1.gz")
done
check "man r2or.1 has no warnings" no_warnings "$share/man/man1/r2or.1.gz"
check "man r2or-cli.1 has no warnings" no_warnings "$share/man/man1/r2or-cli.1.gz"

# --help and --version need no display: no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
answers() { # EXPECTED_FIRST_LINE COMMAND...
  local expected=$1 out
  shift
  out=$(headless "$@" </dev/null) || { echo "exit code $?"; return 1; }
  [ "$(head -1 <<<"$out")" = "$expected" ] || { echo "got: $out"; return 1; }
}
check "r2or --help" answers "Usage: r2or [OPTION]... [FILE]..." "$prefix/bin/r2or" --help
check "r2or --version" answers "r2or $version" "$prefix/bin/r2or" --version
check "r2or-cli --version" answers "r2or-cli $version" "$prefix/bin/r2or-cli" --version

# Every command that r2or-cli lists and every option of its --help is in the man page and in the
# completion, so neither falls behind the program.
cli=$prefix/bin/r2or-cli
commands=$(headless "$cli" --help | sed -n '/^Commands:/,$s/^  \([a-z-]*\) .*/\1/p')
page=$(zcat "$share/man/man1/r2or-cli.1.gz" | sed 's/\\-/-/g')
documented() {
  local command option missing=""
  [ -n "$commands" ] || { echo "no commands in r2or-cli --help"; return 1; }
  for command in $commands; do
    grep -q "^\.BR $command \|^\.B $command\$" <<<"$page" || missing+=" $command"
    for option in $(headless "$cli" "$command" --help | grep -o '^ *\(-[a-z], \)\?--[a-z-]*' |
      grep -o -- '--[a-z-]*'); do
      grep -q -- "$option\b" <<<"$page" || missing+=" $command$option"
    done
  done
  local window_page
  window_page=$(zcat "$share/man/man1/r2or.1.gz" | sed 's/\\-/-/g')
  for option in $(headless "$prefix/bin/r2or" --help | grep -o '^ *\(-[a-z], \)\?--[a-z-]*' |
    grep -o -- '--[a-z-]*'); do
    grep -q -- "$option\b" <<<"$window_page" || missing+=" r2or$option"
  done
  [ -z "$missing" ] || { echo "not in the man pages:$missing"; return 1; }
}
check "the man pages document every command and option" documented

completes() {
  local bc=/usr/share/bash-completion/bash_completion command_list
  read -ra command_list <<<"$(tr '\n' ' ' <<<"$commands")"
  [ -f "$bc" ] || { echo "bash-completion is not installed"; return 1; }
  bash -c '
    source "$1"; source "$2"; shift 2
    complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"
      COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _r2or_cli; echo "${COMPREPLY[*]}"; }
    cli=$1; shift; missing=""
    for command in "$@"; do
      [[ " $(complete_words r2or-cli "") " == *" $command "* ]] || missing+=" $command"
      offered=" $(complete_words r2or-cli "$command" --) "
      for option in $("$cli" "$command" --help | grep -o "^ *\(-[a-z], \)\?--[a-z-]*" |
        grep -o -- "--[a-z-]*"); do
        [[ $offered == *" $option "* ]] || missing+=" $command$option"
      done
    done
    [ -z "$missing" ] || { echo "not completed:$missing"; exit 1; }
    # kill and move offer the names of the player given by --drive.
    names=$(complete_words "$cli" kill --drive "$player" T)
    [ "$names" = "TRACK001.MP3 TRACK002.MP3" ] || { echo "kill offers: $names"; exit 1; }
  ' completion "$bc" "$share/bash-completion/completions/r2or-cli" "$cli" "${command_list[@]}"
}
player=$prefix/player
mkdir -p "$player/MUSIC"
for name in TRACK001.MP3 TRACK002.MP3; do
  cp "$(dirname "$0")/../data/lame-cbr128.mp3" "$player/MUSIC/$name"
done
printf '2\nTRACK001.MP3\nTRACK002.MP3\n' >"$player/R2.OR"
export player
check "the completion offers every command and option" completes

# The install tree stands alone: with the build and source trees hidden under empty tmpfs mounts
# (in a mount namespace of its own), the installed r2or-cli copies an MP3 with Shift-JIS tags and
# converts a WAV, with labels drawn. Skipped where mount namespaces are not allowed.
source "$(dirname "$0")/audio-files.sh"
standalone() {
  local tree data player=$prefix/alone
  tree=$(cd "$(dirname "$0")/../.." && pwd)
  data=$tree/tests/data
  mkdir -p "$player"
  tagged "$prefix/一曲目.mp3" "$data/lame-vbr.mp3" "日本の歌" "山田太郎" "名曲集"
  wav "$prefix/tone.wav"
  unshare -m sh -ec 'for t in "$1" "$2"; do mount -t tmpfs -o size=1m tmpfs "$t"; done
    shift 2; "$@"' hide "$build" "$tree" \
    "$prefix/bin/r2or-cli" add --drive "$player" "$prefix/一曲目.mp3" "$prefix/tone.wav" ||
    return 1
  [ "$(tr '\n' ' ' <"$player/R2.OR")" = "2 TRACK001.MP3 TRACK002.MP3 " ] ||
    { echo "R2.OR: $(cat "$player/R2.OR")"; return 1; }
  local n width
  for n in 1 2; do
    width=$(od -An -tu1 -j4 -N1 "$player/INFO/TRACK00$n.MP3" | tr -d ' ')
    [ "${width:-0}" -gt 0 ] || { echo "record $n has no label"; return 1; }
  done
}
if unshare -m true 2>/dev/null; then
  check "the install tree works without the build tree" standalone
else
  echo "SKIP: the install tree without the build tree (no mount namespaces here)"
fi

checks_done
