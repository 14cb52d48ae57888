#!/usr/bin/env bash
# Runs the libFuzzer harnesses of a fuzzing build from their seed corpora.
#   scripts/fuzz.sh [--seconds N] [--build DIR] [HARNESS...]
# Each harness (default: every one in DIR/fuzz, DIR defaults to build-asan) runs for N seconds
# (default 5). Inputs that reach new code are kept in DIR/fuzz-corpus/HARNESS, so later runs go on
# from there; a crashing input lands in DIR/fuzz-artifacts/. Ends with "fuzz: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

seconds=5
build=build-asan
harnesses=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
if ((${#harnesses[@]} == 0)); then
  for executable in "$build"/fuzz/*; do
    [[ -x $executable ]] && harnesses+=("$(basename "$executable")")
  done
fi
if ((${#harnesses[@]} == 0)); then
  echo "fuzz: no harnesses in $build/fuzz (configure with -DZEMKO_WITH_FUZZERS=ON)" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

# service_json_input has its seeds in service/fuzz/corpus/json_input, and its dictionary of
# tokens worth trying, when it has one, in service/fuzz/corpus/json_input.dict.
seeds_of() { echo "$ROOT/${1%%_*}/fuzz/corpus/${1#*_}"; }

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts" "$build/fuzz-logs"
passed=0
failed=0
for harness in "${harnesses[@]}"; do
  corpus=$build/fuzz-corpus/$harness
  log=$build/fuzz-logs/$harness.log
  seeds=$(seeds_of "$harness")
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/$harness-")
  [[ -f $seeds.dict ]] && options+=(-dict="$seeds.dict")
  mkdir -p "$corpus"
  if "$build/fuzz/$harness" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    echo "fuzz $harness: passed ($(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$log" |
      grep -oE '[0-9]+') runs in ${seconds}s)"
    passed=$((passed + 1))
  else
    echo "fuzz $harness: FAILED (log: $log)"
    grep -E -A30 'ERROR: |SUMMARY: |==[0-9]+== ' "$log" | head -60
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
