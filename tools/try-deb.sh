#!/usr/bin/env bash
# Installs the built package (tools/build-deb.sh first) with apt into a clean Debian 12 root
# made by debootstrap, and runs both programs' --version there. Needs root and debootstrap.
# Usage: tools/try-deb.sh [CLEAN_ROOT]  (a root made before is copied, not changed)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls build-deb/r2or_*.deb)
clean=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$clean" ]; then
  clean=$work/clean
  # The mirror of apt's own configured sources.
  mirror=$(sed -n 's/^URIs: *\(.*debian\)$/\1/p; s/^deb \([^ ]*debian\) bookworm .*/\1/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
  debootstrap --variant=minbase bookworm "$clean" "${mirror:-http://deb.debian.org/debian}" >"$work/debootstrap.log"
fi
root=$work/root
cp -a "$clean" "$root"
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A private mount namespace: /proc for the package scripts, gone when the command ends.
unshare -m sh -c "mount -t proc proc '$root/proc' && chroot '$root' sh -ec '
  export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb") >/tmp/apt.log 2>&1 ||
    { cat /tmp/apt.log; exit 1; }
  dpkg-query -W r2or qt6-translations-l10n libqt6widgets6
  r2or-cli --version
  env -u DISPLAY r2or --version
  r2or --help | head -1
  # The window itself starts and keeps running (offscreen: the root has no display).
  code=0; QT_QPA_PLATFORM=offscreen timeout 5 r2or >/dev/null 2>&1 || code=\$?
  test \$code = 124 && echo \"the window ran for 5 s\"
  test -f /usr/share/applications/org.r2or.R2or.desktop
  test -f /usr/share/man/man1/r2or-cli.1.gz
'"
echo "installed and ran in a clean bookworm root"
