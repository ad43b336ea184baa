# shellcheck shell=bash
# The harness of the test scripts, sourced by each: runs tests, counts them,
# and ends with a summary. Source it from the repository's root.

passed=0
failed=0
skipped=0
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
  skipped=$((skipped + 1))
}

# summary [WHAT [NOTE]]: names every failure and counts WHAT (default
# "checks"), so that no reader takes the count for one of single tests; fails
# when anything failed.
summary() {
  echo
  local name
  for name in "${failures[@]+"${failures[@]}"}"; do
    echo "failed: $name"
  done
  local counts="$passed passed, $failed failed"
  [[ $skipped -eq 0 ]] || counts+=", $skipped skipped"
  echo "${1:-checks}: $counts${2:+ ($2)}"
  [[ $failed -eq 0 ]]
}

# The suites install nothing: each names the Debian package that provides
# what is missing and stops (scripts/setup, run by scripts/test, installs
# them all on Debian as root).

# missing WHAT PACKAGE: says what is missing and how to install it, and fails.
missing() {
  echo "missing $1: install the Debian package $2 (apt-get install $2)" >&2
  return 1
}

# need COMMAND PACKAGE: fails, naming PACKAGE, when COMMAND is not on PATH.
need() {
  command -v "$1" >/dev/null 2>&1 || missing "\`$1\`" "$2"
}

# need_gtest: fails, naming the package, when GoogleTest's headers are missing.
need_gtest() {
  echo '#include <gtest/gtest.h>' | c++ -x c++ -std=c++17 -E - >/dev/null 2>&1 ||
    missing "GoogleTest" libgtest-dev
}

# need_clang_runtime FLAG: fails, naming the package, when clang++ cannot link
# a program with -fsanitize=FLAG (the sanitizer and fuzzer runtimes).
need_clang_runtime() {
  local out program='int main() { return 0; }'
  # libFuzzer brings its own main, which calls the target.
  [[ $1 != *fuzzer* ]] || program='extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }'
  out=$(mktemp "${TMPDIR:-/tmp}/kestrelgate-probe.XXXXXX")
  if ! echo "$program" | clang++ -x c++ -fsanitize="$1" - -o "$out" >/dev/null 2>&1; then
    rm -f "$out"
    missing "clang's -fsanitize=$1 runtime" libclang-rt-14-dev
    return 1
  fi
  rm -f "$out"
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
