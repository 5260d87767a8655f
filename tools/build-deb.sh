#!/usr/bin/env bash
# Builds the Debian package (build-deb/r2or_VERSION_ARCH.deb) from the tree with Debian's build
# flags, and runs lintian on it. Install it with: sudo apt install ./build-deb/r2or_*.deb
# Usage: tools/build-deb.sh [BUILD_DIR]  (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
tools/install-deps.sh --package
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Given on every run: CMake reads the environment's flags only when it first configures. The
# prefix /usr puts the modules at /usr/lib/<multiarch>/r2or, where the programs look for them
# relative to /usr/bin.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DR2OR_BENCH=OFF -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" >/dev/null
cmake --build "$build" -j "$(($(nproc) < 6 ? $(nproc) : 6))"
(cd "$build" && rm -f r2or_*.deb && cpack -G DEB >/dev/null)
lintian --fail-on error,warning "$build"/r2or_*.deb
ls "$build"/r2or_*.deb
