#!/usr/bin/env bash
# Builds the Debian package (build-deb/r2or_VERSION_ARCH.deb) from the tree with Debian's build
# flags, and runs lintian on it. Install it with: sudo apt install ./build-deb/r2or_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --package
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Given on every run: CMake reads the environment's flags only when it first configures.
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DR2OR_BENCH=OFF -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build build-deb -j "$(($(nproc) < 6 ? $(nproc) : 6))"
(cd build-deb && rm -f r2or_*.deb && cpack -G DEB)
lintian --fail-on error build-deb/r2or_*.deb
