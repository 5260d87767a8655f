#!/usr/bin/env bash
# The Debian package as users get it: built by tools/build-deb.sh (a release build of its own
# in DEB_BUILD_DIR), installed with apt into a clean Debian 12 root and used there
# (tools/try-deb.sh). Exit 77 (skipped) where the machine cannot make or enter such a root.
# Usage: clean-root-test.sh DEB_BUILD_DIR
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
"$tree/tools/try-deb.sh" --check || exit $?
started=$SECONDS
if ! "$tree/tools/build-deb.sh" "$build" >"$build.log" 2>&1; then
  tail -30 "$build.log" >&2
  echo "tools/build-deb.sh failed (the whole output: $build.log)" >&2
  exit 1
fi
echo "tools/build-deb.sh made the package in $((SECONDS - started)) s"
exec "$tree/tools/try-deb.sh" "$(ls "$build"/r2or_*.deb | head -1)"
