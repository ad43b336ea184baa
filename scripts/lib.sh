# shellcheck shell=bash
# The harness of the test scripts, sourced by each: runs tests, counts them,
# and ends with a summary. Source it from the repository's root.

passed=0
failed=0
failures=()

# attempt COMMAND...: runs COMMAND in a subshell that stops at its first
# failing step, and sets `attempted` to its exit status. Bash ignores
# `set -e` inside anything whose status is tested (`if f`, `f || ...`), so a
# test run that way would pass on its last step alone.
attempt() {
  set +e
  (
    set -e
    "$@"
  )
  attempted=$?
  set -e
}

# record NAME STATUS: counts one outcome.
record() {
  if [[ $2 -eq 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$1")
  fi
}

# check NAME COMMAND...: runs one test in a subshell of its own, so that its
# directory and environment stay its own, with its output in a log; prints
# ok, or FAIL and the end of the log.
check() {
  local name=$1 log status
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/kestrelgate-check.XXXXXX")
  attempt "$@" >"$log" 2>&1
  status=$attempted
  if [[ $status -eq 0 ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    tail -n 60 "$log" | sed 's/^/     /'
  fi
  rm -f "$log"
  record "$name" "$status"
}

# suite NAME COMMAND...: runs a whole suite with its output as it comes.
suite() {
  local name=$1 status
  shift
  echo "==> $name"
  attempt "$@"
  status=$attempted
  record "$name" "$status"
}

# skip NAME WHY
skip() {
  echo "skip $1 ($2)"
}

# summary: names every failure and counts; fails when anything failed.
summary() {
  echo
  local name
  for name in "${failures[@]+"${failures[@]}"}"; do
    echo "failed: $name"
  done
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}

# quietly COMMAND...: runs a talkative step (a CMake configuration or build)
# with its output kept in a log that is shown only when the step fails.
quietly() {
  local log status
  log=$(mktemp "${TMPDIR:-/tmp}/kestrelgate-step.XXXXXX")
  "$@" >"$log" 2>&1 && status=0 || status=$?
  if [[ $status -ne 0 ]]; then
    echo "failed ($status): $*" >&2
    tail -n 100 "$log" >&2
  fi
  rm -f "$log"
  return $status
}
