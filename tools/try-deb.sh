#!/usr/bin/env bash
# Installs the built package with apt into a clean Debian 12 root made by debootstrap, and uses
# it there as a user would (tests/install/use-package.sh): Japanese tags copied to a player,
# a WAV converted, the list read back, the labels drawn with Japanese glyphs, the window writing
# offscreen. Needs root, debootstrap, chroot and mount namespaces.
#
# The debootstrapped root is made once and kept in the cache folder under a key of what it holds
# (suite, variant, packages, mirror); each run works on an overlay of it (a copy where overlayfs
# is missing), so the cached root is never changed. apt's downloaded packages are kept there too.
#
# Usage: tools/try-deb.sh [DEB]  (default: build-deb/r2or_*.deb, from tools/build-deb.sh)
#        tools/try-deb.sh --check  (only whether this machine can: exit 0 or 77)
#   R2OR_ROOT_CACHE  the cache folder (default /var/cache/r2or-tests)
# Exit codes: 0 passed, 1 failed, 77 the machine cannot make or enter such a root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "SKIP: $*" >&2; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in debootstrap chroot unshare flock; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
probe=$(mktemp -d)
unshare -m mount -t tmpfs -o size=1m tmpfs "$probe" 2>/dev/null || { rmdir "$probe"; skip "no mounts in a mount namespace here"; }
chroot / true 2>/dev/null || { rmdir "$probe"; skip "chroot is not allowed here"; }
rmdir "$probe"
[ "${1:-}" = --check ] && exit 0

deb=${1:-$(ls "$here"/build-deb/r2or_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "no package: run tools/build-deb.sh first" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

cache=${R2OR_ROOT_CACHE:-/var/cache/r2or-tests}
mkdir -p "$cache"
suite=bookworm
variant=minbase
include="" # the root holds only what debootstrap's minbase holds; apt brings the rest
mirror=$(sed -n 's/^URIs: *\(.*debian\)$/\1/p; s/^deb \([^ ]*debian\) bookworm .*/\1/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
key=$(printf '%s\n' "$suite" "$variant" "$include" "$mirror" | sha256sum | cut -c1-16)
base=$cache/$suite-$variant-$key
archives=$cache/archives-$suite
mkdir -p "$archives/partial"

started=$SECONDS
# One maker of the base root at a time; others wait for it and then use it.
exec 9>"$cache/.clean-root.lock"
flock 9
if [ ! -f "$base/.complete" ]; then
  echo "making the clean root $base (debootstrap, once)"
  rm -rf "$base.new"
  if ! debootstrap --variant=$variant ${include:+--include=$include} $suite "$base.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -5 "$cache/debootstrap.log" >&2
    rm -rf "$base.new"
    skip "debootstrap cannot make a $suite root here (see $cache/debootstrap.log)"
  fi
  # A Debian 12 system's usual sources; the lists are read now so that a run only refreshes them.
  security=${mirror%/debian}/debian-security
  cat >"$base.new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
  chroot "$base.new" apt-get clean
  rm -rf "$base"
  mv "$base.new" "$base"
  touch "$base/.complete"
fi
flock -u 9
echo "clean root ready after $((SECONDS - started)) s"

work=$(mktemp -d /tmp/r2or-try-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/upper" "$work/overlay-work"
cp "$deb" "$here/tests/install/use-package.sh" "$here/tests/install/audio-files.sh" \
  "$here/tests/install/checks.sh" "$work/"
cp -r "$here/tests/data" "$work/data"

# Everything inside runs in a private mount namespace: the overlay, /proc and the archives are
# gone when it ends. apt's archives are shared between runs, so one run at a time uses them.
flock "$archives/.lock" unshare -m bash -euo pipefail -c '
  base=$1 work=$2 archives=$3 deb=$4
  root=$work/root
  if ! mount -t overlay overlay \
    -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
    cp -a "$base/." "$root/"
  fi
  mount -t proc proc "$root/proc"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/tmp/r2or-test"
  cp -r "$work/data" "$work/use-package.sh" "$work/audio-files.sh" "$work/checks.sh" "$deb" \
    "$root/tmp/r2or-test/"
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash /tmp/r2or-test/use-package.sh "/tmp/r2or-test/$(basename "$deb")" "$5"
' try-deb "$base" "$work" "$archives" "$deb" "$(dirname "$deb")"
echo "installed and used in a clean $suite root in $((SECONDS - started)) s"
