#!/bin/sh
# run-all.sh [BENCHMARK ARGS...]: builds every benchmark (bench/*Bench.cpp) in Release in a build
# folder of its own (build-release/, or $R2OR_BENCH_BUILD) and runs each in turn, on the
# offscreen Qt platform. Each run's figures are printed and kept as JSON in
# BUILD/bench-results/NAME.json. Extra arguments go to every benchmark, e.g.
# --benchmark_repetitions=3.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${R2OR_BENCH_BUILD:-$root/build-release}

if [ -x "$root/tools/install-deps.sh" ]; then "$root/tools/install-deps.sh" --bench; fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DR2OR_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null

targets=""
for source in "$root"/bench/*Bench.cpp; do
  name=$(basename "$source" Bench.cpp)
  targets="$targets bench_$name"
done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

results="$build/bench-results"
mkdir -p "$results"
export QT_QPA_PLATFORM=offscreen
echo "machine: $(nproc) cores, $(uname -srm), $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
for target in $targets; do
  name=${target#bench_}
  echo
  echo "== $name"
  if ! "$build/bench/$target" --benchmark_counters_tabular=true \
      --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"; then
    echo "$name: FAILED" >&2
    status=1
  fi
done
exit $status
