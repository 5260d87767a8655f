#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
#   --test        also what the tests need: an X server with a small window manager and the
#                 X client libraries of the real-X test, the fonts the font tests name
#   --screenshot  also what tools/screenshot.sh needs
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
)
test_packages=(xvfb xauth util-linux openbox libx11-dev libxtst-dev fonts-dejavu-core)
case "${1:-}" in
--test) packages+=("${test_packages[@]}") ;;
--screenshot) packages+=("${test_packages[@]}" ffmpeg imagemagick python3) ;;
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
