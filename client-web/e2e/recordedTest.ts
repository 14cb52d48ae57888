import { appendFileSync } from 'node:fs';
import { test as base, type Response } from '@playwright/test';

export * from '@playwright/test';

// One JSON line per answer of the service's API, in the form the service suites record, so that
// test.sh checks every answer the pages receive against service/openapi.yaml.
async function record(file: string, response: Response): Promise<void> {
  const url = new URL(response.url());
  if (!url.pathname.startsWith('/api/')) return;
  const headers = response.headers();
  const contentType = headers['content-type'] ?? '';
  let body: unknown = null;
  if (contentType.startsWith('application/json')) {
    // The body is gone when the page moved on before it was read; there is nothing to check then.
    const read = await response.json().then((json: unknown) => ({ json }), () => undefined);
    if (!read) return;
    body = read.json;
  }
  const line = {
    method: response.request().method(),
    path: url.pathname,
    status: response.status(),
    contentType,
    body,
    requestId: Boolean(headers['x-request-id']),
  };
  appendFileSync(file, `${JSON.stringify(line)}\n`);
}

/** Playwright's test, recording the API answers each page receives when ZEMKO_API_ANSWERS names a file. */
export const test = base.extend<{ recordAnswers: void }>({
  recordAnswers: [
    async ({ page }, use) => {
      const file = process.env.ZEMKO_API_ANSWERS;
      if (file) page.on('response', (response) => void record(file, response));
      await use();
    },
    { auto: true },
  ],
});
