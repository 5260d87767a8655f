#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   --test        also what the tests need: an X server with a small window manager and the
#                 X client libraries of the real-X test, the fonts the font tests name, the
#                 validators of the install test, D-Bus for the mocked udisks2, strace, clang
#                 with libFuzzer for the fuzz targets, debootstrap for the package test in a
#                 clean root, QEMU for the real-stack tier
#   --screenshot  also what tools/screenshot.sh needs
#   --bench       also the ffmpeg program, the peer of the conversion benchmark
#   --package     also what building the Debian package needs
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n # qt6-base-dev holds QtDBus too
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libmp3lame-dev libtag1-dev
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
)
test_packages=(xvfb xauth util-linux openbox libx11-dev libxtst-dev fonts-dejavu-core)
# The install tests validate the desktop entry, the metainfo, the man pages, the completion
# and the Debian package.
test_packages+=(desktop-file-utils appstream man-db bash-completion dpkg-dev file lintian)
# dbus-daemon and python3-dbusmock run the mocked udisks2 of the eject tests; strace injects
# failing system calls into the integrity tests.
test_packages+=(dbus python3-dbusmock strace)
# The accessibility test reads the window's controls over the AT-SPI bus.
test_packages+=(at-spi2-core python3-pyatspi)
# clang and its libFuzzer (libclang-rt-dev: libclang-rt-14-dev on Debian 12) build the fuzz
# targets that the Fuzz.* tests run.
test_packages+=(clang libclang-rt-dev)
# clang-format checks that every source file is formatted as .clang-format says.
test_packages+=(clang-format)
# debootstrap makes the clean Debian 12 root the package is installed into and used in.
test_packages+=(debootstrap)
# The real-stack tier: a Debian 12 VM (debootstrap, mke2fs) under QEMU with a FAT32 USB stick.
test_packages+=(qemu-system-x86 e2fsprogs dosfstools python3)
case "${1:-}" in
--test) packages+=("${test_packages[@]}") ;;
--screenshot) packages+=("${test_packages[@]}" ffmpeg imagemagick python3) ;;
--bench) packages+=(ffmpeg) ;; # the ffmpeg program: only the peer the conversion benchmark measures against
--package)
  # tools/build-deb.sh: CPack finds the programs with file and their libraries with dpkg-shlibdeps.
  packages+=(dpkg-dev file lintian)
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
