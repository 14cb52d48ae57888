import { attach, evaluate, screenshot, waitForPage, type Page } from '../harness/cdp';
import { waitForPort } from '../harness/host';
import { expect, test } from '../harness/fixtures';
import { registerAccount, startService, stopService } from '../harness/service';

// Types into a field as a user would, so the page's own input handling runs.
async function typeInto(page: Page, testId: string, text: string): Promise<void> {
  await evaluate(page, `document.querySelector('[data-testid="${testId}"]').focus()`);
  await page.Input.insertText({ text });
}

test('the window opens on the sign-in page and a user signs in against the service', async ({
  launch,
}, testInfo) => {
  const service = await startService();
  try {
    await registerAccount('host-user@example.com', 'host password 1');
    const host = await launch();
    await waitForPort(host);
    const page = await attach();
    try {
      await waitForPage(page, `location.hash === '#/auth' && !!document.querySelector('[data-testid="login-submit"]')`);
      // The form fades in; the screenshot waits until it is fully shown.
      await waitForPage(page, `(() => {
        for (let e = document.querySelector('[data-testid="login-submit"]'); e; e = e.parentElement) {
          if (getComputedStyle(e).opacity !== '1') return false;
        }
        return true;
      })()`);
      await screenshot(page, testInfo.outputPath('sign-in.png'));

      await typeInto(page, 'login-auth-id', 'host-user@example.com');
      await typeInto(page, 'login-password', 'host password 1');
      await evaluate(page, `document.querySelector('[data-testid="login-submit"]').click()`);
      await waitForPage(page, `location.hash.startsWith('#/main')`);
      expect(await evaluate<string | null>(page, `localStorage.getItem('zemko.token')`)).toBeTruthy();
      await screenshot(page, testInfo.outputPath('main.png'));
    } finally {
      await page.close();
    }
  } finally {
    await stopService(service);
  }
});
