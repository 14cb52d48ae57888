#!/usr/bin/env bash
# Builds everything and runs every test suite; ends with one line "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
REPORTS=$ROOT/build/test-reports
passed=0
failed=0
skipped_total=0

count() {  # count SUITE PASSED FAILED
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

finish() {
  if ((skipped_total)); then
    echo "$passed passed, $failed failed, $skipped_total skipped"
  else
    echo "$passed passed, $failed failed"
  fi
  [[ $failed -eq 0 ]]
  exit $?
}

if ! ./scripts/setup.sh; then count setup 0 1; finish; fi
if ! ./scripts/build.sh; then count build 0 1; finish; fi
mkdir -p "$REPORTS"

# A throwaway PostgreSQL cluster: the service suite runs on it as well as on SQLite.
source scripts/test-postgres.sh
if ! start_test_postgres; then count postgres 0 1; finish; fi
trap stop_test_postgres EXIT

# C++: every GoogleTest case of a build folder is one CTest test.
run_ctest() {  # run_ctest SUITE BUILD_FOLDER
  local report="$REPORTS/$1.txt" summary total bad skipped
  ctest --test-dir "$2" --output-on-failure -j2 --timeout 600 2>&1 | tee "$report"
  summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$report" | tail -1)
  if [[ -n "$summary" ]]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    skipped=$(grep -c '(Skipped)' "$report")
    count "$1" $((total - bad - skipped)) "$bad"
    skipped_total=$((skipped_total + skipped))
  else
    count "$1" 0 1
  fi
}
# The service suites and the browser tests record every answer of the API they receive; all are
# checked against the OpenAPI description after the browser tests.
rm -f "$REPORTS/api-answers.jsonl" "$REPORTS/api-answers-browser.jsonl"
ZEMKO_API_ANSWERS="$REPORTS/api-answers.jsonl" run_ctest ctest build
if (cd client-web && npx redocly lint ../service/openapi.yaml) >"$REPORTS/openapi-lint.txt" 2>&1; then
  count "openapi lint" 1 0
else
  cat "$REPORTS/openapi-lint.txt"
  count "openapi lint" 0 1
fi

# The Debian packages of this build: file lists, control fields, the service's unit verified,
# lintian without errors, the packaged service started with its packaged settings.
scripts/check-packages.sh build 2>&1 | tee "$REPORTS/packages.txt"
read -r ok bad < <(sed -nE 's/^package-checks: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$REPORTS/packages.txt")
count packages "${ok:-0}" "${bad:-1}"

# The service's and the gateway's suites again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: a finding stops the program, which fails its test. Then each fuzzing
# harness for a few seconds from its seed corpus; each harness counts as one test.
if ./scripts/build-sanitized.sh; then
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest ctest-sanitized build-asan
  ./scripts/fuzz.sh --seconds "${ZEMKO_FUZZ_SECONDS:-5}" 2>&1 | tee "$REPORTS/fuzz.txt"
  read -r ok bad < <(sed -nE 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$REPORTS/fuzz.txt")
  count fuzz "${ok:-0}" "${bad:-1}"
else
  count "sanitizer build" 0 1
fi

# The gateway's proxy, the service's relay, and the gateway's per-account routes on the relay (on
# both databases) driven by the official OpenAI and Anthropic client libraries.
run_sdk_tests() {  # run_sdk_tests SUITE TEST_FILE [ENVIRONMENT...]
  local tap="$REPORTS/$1.tap"
  rm -f "$tap"
  (cd sdk-tests && env "${@:3}" node --test --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$tap" "$2")
  ok=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$tap")
  bad=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$tap")
  count "$1" "${ok:-0}" "${bad:-1}"
}
run_sdk_tests "gateway sdk" gateway.test.mjs
run_sdk_tests "relay sdk" relay.test.mjs ZEMKO_TEST_BACKEND=sqlite
run_sdk_tests "relay sdk postgresql" relay.test.mjs ZEMKO_TEST_BACKEND=postgresql
run_sdk_tests "account routes sdk" account-routes.test.mjs ZEMKO_TEST_BACKEND=sqlite
run_sdk_tests "account routes sdk postgresql" account-routes.test.mjs ZEMKO_TEST_BACKEND=postgresql

# Web client unit and component tests.
(cd client-web && npx vitest run --reporter=default --reporter=json \
  --outputFile.json="$REPORTS/vitest.json")
read -r ok bad < <(node scripts/count-report.mjs vitest "$REPORTS/vitest.json")
count vitest "$ok" "$bad"

# Browser tests against the real service, and end-to-end tests of the real host; the host's
# window runs on a virtual display so that its screenshots show what a person sees.
for suite in client-web e2e; do
  [[ -f "$suite/playwright.config.ts" ]] || continue
  (cd "$suite" && PLAYWRIGHT_JSON_OUTPUT_NAME="$REPORTS/playwright-$suite.json" QT_QPA_PLATFORM=xcb \
    ZEMKO_API_ANSWERS="$REPORTS/api-answers-browser.jsonl" \
    xvfb-run -a -s "-screen 0 1600x1000x24" npx playwright test --reporter=list,json)
  read -r ok bad < <(node scripts/count-report.mjs playwright "$REPORTS/playwright-$suite.json")
  count "playwright $suite" "$ok" "$bad"
done

answers=("$REPORTS/api-answers.jsonl")
[[ -s "$REPORTS/api-answers-browser.jsonl" ]] && answers+=("$REPORTS/api-answers-browser.jsonl")
if node service/tools/check-answers.mjs "${answers[@]}" 2>&1 | tee "$REPORTS/api-answers.txt"; then
  count "api answers" 1 0
else
  count "api answers" 0 1
fi

finish
