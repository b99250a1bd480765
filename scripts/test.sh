#!/usr/bin/env bash
# test.sh - what `make test` runs once the packages are in: each build and its tests in turn,
# carrying on past a build or a suite that fails, then every failure listed together. The
# Makefile passes the build directories and JOBS; each build is made through its make target.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

MAKE=${MAKE:-make}
JOBS=${JOBS:-$(nproc)}
summary=()  # one line per suite
failed=()   # the suites that failed, with their failed tests

# suite NAME DIR TARGET [ctest options...]: builds TARGET, runs ctest in DIR and notes the outcome.
suite() {
  local name=$1 dir=$2 target=$3
  shift 3
  local start=$SECONDS log="$dir/test-summary.log"
  echo "== $name: make $target, then ctest in $dir/"
  if ! "$MAKE" --no-print-directory "$target"; then
    summary+=("$(printf '%-6s %-12s build failed (%ds)' "$name" "$dir/" $((SECONDS - start)))")
    failed+=("$name: the build failed (see its output above)")
    return
  fi
  # The output stays on the terminal as ctest writes it; the copy gives the closing lines.
  (cd "$dir" && ctest --output-on-failure "$@") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local result
  result=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
  [ -n "$result" ] || result="ctest ended with status $status"
  summary+=("$(printf '%-6s %-12s %s (%ds)' "$name" "$dir/" "$result" $((SECONDS - start)))")
  if [ "$status" -ne 0 ]; then
    failed+=("$name ($dir/): $result")
    # ctest lists them after "The following tests FAILED:", one "  N - name (why)" a line.
    while IFS= read -r line; do
      failed+=("    $line")
    done < <(sed -n '/^The following tests FAILED:/,$p' "$log" |
      sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p')
  fi
}

suite plain "${BUILD:-build}" build -j "$JOBS"
suite asan "${ASAN_BUILD:-build-asan}" build-asan -j "$JOBS"
# The trace program's daemon runs repeat the plain program's under the same threads; the page
# server of the browser tests runs on the loop's thread.
TSAN_OPTIONS=halt_on_error=1 suite tsan "${TSAN_BUILD:-build-tsan}" build-tsan -j "$JOBS" \
  -E '\.trace\.|^web\.'
suite fuzz "${FUZZ_BUILD:-build-fuzz}" build-fuzz

echo
echo "== make test: every suite"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -eq 0 ]; then
  echo "make test: all ${#summary[@]} suites passed"
  exit 0
fi
echo
echo "make test: FAILED"
printf '%s\n' "${failed[@]}"
exit 1
