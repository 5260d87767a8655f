#!/usr/bin/env bash
# info-args.sh R2OR_CLI [RUNS] - what passing 1,000 paths as arguments costs in fair-peers.sh's
# "info 1k" line. Times, with the same t() and pairing as fair-peers.sh (ours and the peer in turn,
# medians of RUNS, default 21), three contestants against TagLib on every core (taglib_par, given
# a list file):
#   ours         `r2or-cli info` of the 1,000 paths, as fair-peers.sh runs it
#   floor, args  the I/O floor program (floor_read: open, fstat, two reads, close; no parsing)
#                given the same 1,000 paths as arguments
#   floor, list  the same program given the list file, as the peer is
# A reader that takes its paths as arguments reaches the line's goal of 1.5 only if it is about as
# fast as "floor, args" shows. Needs the corpus and peers that fair-peers.sh makes.
set -u
cli=$(readlink -f "$1"); runs=${2:-21}
corpus=${CORPUS:-${TMPDIR:-/tmp}/bench-corpus}; P=${TMPDIR:-/tmp}/r2or-bench-peer
[ -f "$corpus/list.txt" ] && [ -x "$P/taglib_par" ] && [ -x "$P/floor_read" ] ||
  { echo "info-args: skipped: run ../shared/bench/fair-peers.sh once first (corpus, peers)"; exit 77; }
mapfile -t files < "$corpus/list.txt"
med() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
t() { local s=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( ($(date +%s%N) - s) / 1000 )); }
pair() {
  local name=$1 ours=() peer=() a=() b=() x; shift
  while [ "$1" != -- ]; do a+=("$1"); shift; done; shift; b=("$@")
  "${a[@]}" >/dev/null 2>&1; "${b[@]}" >/dev/null 2>&1
  for x in $(seq 1 "$runs"); do ours+=($(t "${a[@]}")); peer+=($(t "${b[@]}")); done
  local o p; o=$(printf '%s\n' "${ours[@]}" | med); p=$(printf '%s\n' "${peer[@]}" | med)
  awk -v n="$name" -v o="$o" -v p="$p" 'BEGIN {printf "%-12s %6.1f ms, TagLib on every core %6.1f ms, %.2fx\n", n, o / 1000, p / 1000, p / o}'
}
peer=("$P/taglib_par" -q -l "$corpus/list.txt")
pair "ours" "$cli" info "${files[@]}" -- "${peer[@]}"
pair "floor, args" "$P/floor_read" "${files[@]}" -- "${peer[@]}"
pair "floor, list" "$P/floor_read" -l "$corpus/list.txt" -- "${peer[@]}"
