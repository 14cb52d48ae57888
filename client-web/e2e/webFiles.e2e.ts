import { expect, test } from './recordedTest';

test('the service sends the built page and scripts as their Brotli copies, the scripts cached for good', async ({ page }) => {
  const answers = new Map<string, Record<string, string>>();
  page.on('response', (response) => answers.set(new URL(response.url()).pathname, response.headers()));
  // The drawn sign-in page loads the app's scripts once it is on screen.
  const script = page.waitForResponse(/\/assets\/.+\.js$/);
  await page.goto('/#/auth');
  await script;

  const index = answers.get('/');
  expect(index?.['content-encoding']).toBe('br');
  expect(index?.['cache-control']).toBe('no-cache');
  const scripts = [...answers].filter(([path]) => /^\/assets\/.+\.js$/.test(path));
  expect(scripts.length).toBeGreaterThan(0);
  for (const [path, headers] of scripts) {
    expect(headers['content-encoding'], path).toBe('br');
    expect(headers['cache-control'], path).toBe('public, max-age=31536000, immutable');
    expect(headers.vary, path).toContain('Accept-Encoding');
  }
});
