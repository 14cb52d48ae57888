import { readFileSync } from 'node:fs';
import { attach, evaluate, screenshot, waitForPage, type Page } from '../harness/cdp';
import { descendants, waitForPort } from '../harness/host';
import { expect, test } from '../harness/fixtures';

// In parentheses, so that a comparison after it compares the text (`??` binds looser than `===`).
const text = (testId: string) => `(document.querySelector('[data-testid="${testId}"]')?.textContent ?? '')`;

function gatewayProcesses(hostPid: number): number[] {
  return descendants(hostPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'zemko-gateway';
    } catch {
      return false;
    }
  });
}

/** Opens the local settings page of a signed-in window, in the given language, at 1280×800. */
async function openLocalSettings(page: Page, language: string): Promise<void> {
  await page.Emulation.setDeviceMetricsOverride({ width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
  await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
  // The route guard only asks whether a token is stored; this page makes no service call.
  await evaluate(page, `localStorage.setItem('zemko.token', 'e2e-token'); localStorage.setItem('zemko.lang', '${language}')`);
  await evaluate(page, `location.hash = '#/main/localsetting'; location.reload()`);
  await waitForPage(page, `!!document.querySelector('[data-testid="gateway-status"]')`);
}

test('the local settings page restarts the gateway and shows the new state', async ({ launch }, testInfo) => {
  const host = await launch();
  await waitForPort(host);
  const page = await attach();
  try {
    await openLocalSettings(page, 'zh-CN');
    await waitForPage(page, `${text('gateway-status')} === '运行中'`, 30_000);
    expect(await evaluate(page, text('gateway-web-addr'))).toBe('127.0.0.1:5317');
    expect(await evaluate(page, text('debug-port'))).toBe('已开启（127.0.0.1:9222）');
    // The page's update check runs; the development endpoints do not exist, so it ends in a failure
    // and the button stays usable for another try.
    await waitForPage(page, `document.querySelector('[data-testid="updates-check"]')?.disabled === false`, 30_000);
    expect(await evaluate(page, text('updates-reason'))).toBe('');
    const before = gatewayProcesses(host.pid);
    expect(before).toHaveLength(1);
    await screenshot(page, testInfo.outputPath('local-settings-zh-CN.png'));

    await evaluate(page, `document.querySelector('[data-testid="gateway-restart"]').click()`);
    await waitForPage(page, `${text('gateway-status')} === '启动中'`);
    await waitForPage(page, `${text('gateway-status')} === '运行中'`, 30_000);
    const after = gatewayProcesses(host.pid);
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);

    await openLocalSettings(page, 'en');
    await waitForPage(page, `${text('gateway-status')} === 'Running'`, 30_000);
    await screenshot(page, testInfo.outputPath('local-settings-en.png'));
  } finally {
    await page.close();
  }
});
