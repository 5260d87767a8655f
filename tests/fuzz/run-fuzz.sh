#!/bin/sh
# run-fuzz.sh SECONDS: builds every libFuzzer target in a clang build folder of its own
# (build-fuzz/, or $R2OR_FUZZ_BUILD) and runs each for SECONDS, all at once, with a corpus of its
# own (tests/fuzz/corpus/NAME, kept between runs) seeded from tests/data. Exits non-zero when a
# target finds a crash, a sanitizer report, a leak or a hang (findings land in
# BUILD/fuzz-artifacts/). Needs clang, libFuzzer (Debian: clang, libclang-rt-dev) and Qt 6.
set -eu
seconds=${1:?usage: run-fuzz.sh SECONDS}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${R2OR_FUZZ_BUILD:-$root/build-fuzz}

# The build's own packages, then clang and its libFuzzer, when they are missing (Debian).
if [ -x "$root/tools/install-deps.sh" ]; then "$root/tools/install-deps.sh"; fi
missing=""
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing:$missing"
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DR2OR_FUZZ=ON -DR2OR_BENCH=OFF >/dev/null
cmake --build "$build" --target r2or_fuzz_all

artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$artifacts" "$logs"
seeds="$root/tests/data"
# The targets write each input to a scratch file: keep those in memory where possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi

pids=""
while read -r name exe; do
  [ -n "$name" ] || continue
  corpus="$root/tests/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for $seconds s"
  # Inputs up to 16 KB: enough for a first, a middle and a tail block of 3458 bytes.
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" "$seeds" \
    >"$logs/$name.log" 2>&1 &
  pids="$pids $!:$name"
done <"$build/fuzz-targets.txt"

if [ -z "$pids" ]; then
  echo "no fuzz target was built" >&2
  exit 1
fi
status=0
for entry in $pids; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "$name: no finding (${runs:-?} runs)"
  else
    echo "$name: FINDING, see $logs/$name.log and $artifacts/" >&2
    tail -n 30 "$logs/$name.log" >&2
    status=1
  fi
done
exit $status
