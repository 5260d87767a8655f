#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev # qt6-base-dev holds QtDBus too
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
)
if [ "${1:-}" = "--test" ]; then
  # dbus-daemon and python3-dbusmock run the mocked udisks2 of the eject tests.
  packages+=(xvfb xauth util-linux dbus python3-dbusmock)
fi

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
