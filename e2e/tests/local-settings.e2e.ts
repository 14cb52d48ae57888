import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { attach, evaluate, invoke, screenshot, waitForPage, type Page } from '../harness/cdp';
import { settledGatewayInfo } from '../harness/gateway';
import { descendants, waitFor, waitForPort } from '../harness/host';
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
    // that the card shows, and the button stays usable for another try.
    await waitForPage(page, `${text('updates-failed')}.startsWith('检查更新失败：')`, 30_000);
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

/** Listens on 127.0.0.1:`port`, as another program holding the gateway's port. */
function holdPort(port: number): Promise<Server> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const GATEWAY_PORTS = [5317, 5318, 5319];

test('with every gateway port taken the host says why, and the page words it in English', async ({ launch }, testInfo) => {
  const held = await Promise.all(GATEWAY_PORTS.map(holdPort));
  try {
    const host = await launch();
    await waitForPort(host);
    const page = await attach();
    try {
      await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
      const info = await settledGatewayInfo(page);
      expect(info).toEqual({ status: 'failed', web_addr: null, addr: null, error: 'gateway 在 127.0.0.1:5319 上退出（退出码 1）' });

      // Each gateway's last words are read beside its end, so they may come in a moment later.
      const said = GATEWAY_PORTS.map((port) => `127.0.0.1:${port}: zemko-gateway: bind: Address already in use`);
      let diagnostics = { error: null as unknown, standard_error: [] as string[] };
      await waitFor(async () => {
        diagnostics = await invoke(page, 'gateway_diagnostics');
        return diagnostics.standard_error.length >= said.length;
      }, 10_000, 200);
      expect(diagnostics.error).toEqual({ kind: 'exited', address: '127.0.0.1:5319', exit_code: 1, signal: null, detail: null });
      expect([...diagnostics.standard_error].sort()).toEqual(said);
      for (const line of said) expect(host.stderr()).toContain(`[gateway] ${line}\n`);
      expect(host.stderr()).toContain('[gateway] gateway 在 127.0.0.1:5319 上退出（退出码 1）\n');

      await openLocalSettings(page, 'en');
      await waitForPage(page, `${text('gateway-status')} === 'Failed'`, 30_000);
      await waitForPage(page, `${text('gateway-error')} === 'The gateway on 127.0.0.1:5319 exited (exit code 1)'`);
      expect((await evaluate<string>(page, text('gateway-output'))).split('\n').sort()).toEqual(said);
      await screenshot(page, testInfo.outputPath('local-settings-ports-taken-en.png'));
    } finally {
      await page.close();
    }
  } finally {
    await Promise.all(held.map((server) => new Promise((resolve) => server.close(resolve))));
  }
});
