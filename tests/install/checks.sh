# The tally of an install check script (install-test.sh, package-test.sh, use-package.sh):
# `check NAME COMMAND...` runs the command and counts it, its output shown only when it fails
# (with SAY_PASSED set, "ok: NAME" when it passes); `checks_done` prints the counts and fails
# when a check did.
passed=0
failed=0
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
    if [ -n "${SAY_PASSED:-}" ]; then echo "ok: $name"; fi
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n%s\n' "$name" "$out" >&2
  fi
}
checks_done() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
