import { APP_ORIGIN, attach, evaluate, invoke, screenshot, waitForPage } from '../harness/cdp';
import { waitForPort } from '../harness/host';
import { expect, test } from '../harness/fixtures';

interface GatewayInfo {
  status: string;
  web_addr: string | null;
  addr: string | null;
  error: string | null;
}

test('the host serves the entry page for client routes and answers bridge commands', async ({
  launch,
}, testInfo) => {
  const host = await launch();
  await waitForPort(host);
  const page = await attach();
  try {
    // The entry script is added by the page's start-up script once the page is drawn.
    const started = `document.readyState === 'complete' && !!window.__ZEMKO__ &&
       !!document.querySelector('script[src]')`;
    await waitForPage(page, started);

    // A path that names no file is answered with the entry page, for the router to take over.
    const entryPage = `({ title: document.title,
      scripts: [...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src')) })`;
    const atRoot = await evaluate<{ title: string; scripts: string[] }>(page, entryPage);
    expect(atRoot.scripts.length).toBeGreaterThan(0);

    await page.Page.navigate({ url: `${APP_ORIGIN}/main/accountsetting` });
    await waitForPage(
      page,
      `location.pathname === '/main/accountsetting' && ${started} &&
       document.getElementById('root')?.childElementCount > 0`,
    );
    expect(await evaluate(page, entryPage)).toEqual(atRoot);
    const png = await screenshot(page, testInfo.outputPath('accountsetting.png'));
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');

    const info = await invoke<GatewayInfo>(page, 'gateway_info');
    expect(['starting', 'running', 'failed', 'stopped']).toContain(info.status);
    expect(Object.keys(info).sort()).toEqual(['addr', 'error', 'status', 'web_addr']);
  } finally {
    await page.close();
  }
});
