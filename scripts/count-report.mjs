// Prints "PASSED FAILED" from a Vitest or Playwright JSON report; a missing report is one failure.
import { readFileSync } from 'node:fs';

const [kind, file] = process.argv.slice(2);
let passed = 0;
let failed = 1;
try {
  const report = JSON.parse(readFileSync(file, 'utf8'));
  if (kind === 'vitest') {
    passed = report.numPassedTests;
    failed = report.numFailedTests + (report.success === false && report.numFailedTests === 0 ? 1 : 0);
  } else {
    passed = report.stats.expected + report.stats.flaky;
    failed = report.stats.unexpected + (report.errors?.length ?? 0);
  }
} catch {
  // no report: the runner itself failed
}
console.log(`${passed} ${failed}`);
