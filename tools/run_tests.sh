#!/usr/bin/env bash
# Builds vastrid2 and every test, and runs them all twice: in Release (warnings are
# errors), then under AddressSanitizer and UndefinedBehaviorSanitizer, then gives
# each fuzzer of fuzz/ a few seconds, then builds and runs again, as a
# 32-bit x86 program, the end-to-end tests and the unit tests of the simulation
# (build-m32; skipped when g++ -m32 cannot link).
# Usage: tools/run_tests.sh [--fast]   (--fast: the Release pass only)
#
# The console shows one line per pass and the output of every failed test or
# failed build only; the full logs stay in each build folder (test-logs/). The
# last line counts every test of every pass: "N passed, M failed[, K skipped]"
# (a fuzzer counts as one test, a build that fails as one failed test). The exit
# status is 1 when anything failed or could not be built.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
summary=(/usr/bin/python3 tools/test_summary.py)
tally="$(mktemp)"
trap 'rm -f "$tally"' EXIT

# Counts a step that produced no test report: "passed failed skipped".
add_to_tally() { echo "$1 $2 $3" >>"$tally"; }

# Shows the end of a log whose step failed, without the build's progress lines,
# counted as one failed test.
build_failed() {
  local what="$1" log="$2"
  echo "FAILED: $what (the end of $log follows)"
  grep -v -E '^\[ *[0-9]+%\] (Built target|Building|Linking)' "$log" | tail -n 40
  echo "$what: 0 passed, 1 failed"
  add_to_tally 0 1 0
}

# Configures and builds with the given cmake options; 1 (after reporting) when that fails.
build_pass() {
  local label="$1" build_dir="$2"; shift 2
  mkdir -p "$build_dir/test-logs"
  local log="$build_dir/test-logs/build.log"
  if ! { cmake -S . -B "$build_dir" -DVASTRID2_WERROR=ON "$@" &&
         cmake --build "$build_dir" -j"$jobs"; } >"$log" 2>&1; then
    build_failed "$label build" "$log"
    return 1
  fi
}

run_pass() {
  local label="$1" build_dir="$2"; shift 2
  build_pass "$label" "$build_dir" "$@" || return 0
  local logs="$build_dir/test-logs"
  rm -f "$logs/ctest.xml"
  ctest --test-dir "$build_dir" -j"$jobs" --timeout 900 --output-junit "$PWD/$logs/ctest.xml" \
    >"$logs/ctest.log" 2>&1
  "${summary[@]}" "$label" "$tally" "$logs/ctest.xml"
}

run_fuzz_pass() {
  local log="${FUZZ_BUILD_DIR:-build-fuzz}/run_fuzzers.log"
  mkdir -p "$(dirname "$log")"
  tools/run_fuzzers.sh 5 >"$log" 2>&1
  local status=$?
  local passed failed
  passed="$(grep -cE '^  [a-z_]+: ok,' "$log")"
  failed="$(grep -cE '^  [a-z_]+: FINDING' "$log")"
  if grep -q 'fuzzing skipped' "$log"; then
    local fuzzers
    fuzzers="$(find fuzz -maxdepth 1 -name '*_fuzzer.cpp' | wc -l)"
    grep 'fuzzing skipped' "$log"
    echo "fuzz smoke: 0 passed, 0 failed, $fuzzers skipped"
    add_to_tally 0 0 "$fuzzers"
  elif [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    build_failed "fuzz smoke" "$log"
  else
    grep -E '^  [a-z_]+: FINDING' "$log"
    echo "fuzz smoke: $passed passed, $failed failed"
    add_to_tally "$passed" "$failed" 0
  fi
}

# 32-bit x86: the end-to-end tests, and so the same expected files, must pass,
# with the unit tests of the parts whose sizes and arithmetic depend on the word size.
run_m32_pass() {
  if ! echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
    echo "32-bit: skipped, g++ -m32 cannot link (install g++-multilib): 0 passed, 0 failed, 1 skipped"
    add_to_tally 0 0 1
    return 0
  fi
  local m32_tests=(e2e_tests demography_tests history_tests coalescent_tests genetree_tests random_tests
                   summarystats_tests observeddata_tests)
  local logs=build-m32/test-logs
  mkdir -p "$logs"
  if ! { cmake -S . -B build-m32 -DVASTRID2_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake &&
         cmake --build build-m32 -j"$jobs" --target vastrid2 "${m32_tests[@]}"; } \
      >"$logs/build.log" 2>&1; then
    build_failed "32-bit build" "$logs/build.log"
    return 0
  fi
  local reports=()
  for test_binary in "${m32_tests[@]}"; do
    rm -f "$logs/$test_binary.xml"
    build-m32/tests/"$test_binary" --gtest_output="xml:$logs/$test_binary.xml" \
      >"$logs/$test_binary.log" 2>&1
    local status=$?
    # A binary that ends badly without a failed test in its report (a crash, a
    # leak found at exit) counts as one failed test more.
    if [ "$status" -ne 0 ] && ! grep -q '<failure' "$logs/$test_binary.xml" 2>/dev/null; then
      echo "FAILED: build-m32/tests/$test_binary exited with status $status (the end of $logs/$test_binary.log follows)"
      tail -n 40 "$logs/$test_binary.log"
      add_to_tally 0 1 0
    fi
    [ -f "$logs/$test_binary.xml" ] && reports+=("$logs/$test_binary.xml")
  done
  if [ ${#reports[@]} -gt 0 ]; then
    "${summary[@]}" "32-bit" "$tally" "${reports[@]}"
  fi
}

run_pass Release build -DCMAKE_BUILD_TYPE=Release
if [ "${1:-}" != "--fast" ]; then
  run_pass "ASan+UBSan" build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVASTRID2_SANITIZE=ON
  run_fuzz_pass
  run_m32_pass
fi

total="$("${summary[@]}" --total "$tally")"
echo "$total"
case "$total" in
  *" 0 failed"*) exit 0 ;;
  *) exit 1 ;;
esac
