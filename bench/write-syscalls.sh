#!/usr/bin/env bash
# write-syscalls.sh R2OR_CLI FILE... - system calls of one `r2or-cli add` of FILEs into an empty
# folder, per written file: stat-like lookups, opens, flushes, renames (strace -c -f).
set -euo pipefail
cli=$1; shift
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir "$work/player"
XDG_CONFIG_HOME=$work/config strace -f -c -o "$work/calls" \
  "$cli" add --drive "$work/player" --label-format '' "$@" >/dev/null
n=$(head -n 1 "$work/player/R2.OR")
echo "files written: $n"
awk -v n="$n" '$NF ~ /^(newfstatat|statx|stat|lstat|fstat|openat|fsync|fdatasync|syncfs|renameat|renameat2|sync_file_range|copy_file_range|pread64|read|write)$/ {
  calls = ($4 ~ /^[0-9]+$/) ? $4 : $3; printf "%-16s %8d  %.1f per file\n", $NF, calls, calls / n }' "$work/calls"
