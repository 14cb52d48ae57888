import { defineConfig } from '@playwright/test';

// Every test starts its own host, and all of them share the fixed debug port 9222.
export default defineConfig({
  testDir: './tests',
  testMatch: '*.e2e.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 120_000,
  expect: { timeout: 20_000 },
  outputDir: './test-results',
  reporter: [['list']],
});
