#!/usr/bin/env bash
# Builds the Debian package from this build with CPack, as tools/build-deb.sh does from a
# release build, and checks it: lintian finds no error, the control fields name the maintainer,
# the dependencies (the computed libraries, those of the modules too, and a Japanese face) and
# the recommendations, and the files sit under /usr.
# Usage: package-test.sh CPACK BUILD_DIR
set -uo pipefail
cpack=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
deb=$(ls "$work"/r2or_*_*.deb)

check "lintian finds no error" lintian --fail-on error "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
fields() {
  [[ $(field Maintainer) == "r2or developers <"*">" ]] || { echo "Maintainer: $(field Maintainer)"; return 1; }
  local depends
  depends=$(field Depends)
  for wanted in "fonts-ipafont-gothic | fonts-noto-cjk" libqt6widgets6 libqt6gui6 libqt6network6 \
    libavcodec libmp3lame0 libc6; do
    [[ $depends == *"$wanted"* ]] || { echo "Depends lacks $wanted: $depends"; return 1; }
  done
  [ "$(field Recommends)" = "qt6-translations-l10n, udisks2, xdg-utils" ] ||
    { echo "Recommends: $(field Recommends)"; return 1; }
}
check "the control fields" fields
contents() {
  local listing f
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in ./usr/bin/r2or ./usr/bin/r2or-cli ./usr/share/applications/org.r2or.R2or.desktop \
    ./usr/share/metainfo/org.r2or.R2or.metainfo.xml ./usr/share/man/man1/r2or-cli.1.gz \
    ./usr/share/doc/r2or/copyright; do
    grep -qx -- "$f" <<<"$listing" || { echo "missing $f"; return 1; }
  done
  ! grep -v '^\./usr/' <<<"$listing" | grep -v '^\./$' || { echo "files outside /usr"; return 1; }
}
check "the files under /usr" contents

checks_done
