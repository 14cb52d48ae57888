import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import i18next from 'i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GatewayInfo } from '../../../api/host';
import { saveSession } from '../../../api/storage';
import { renderApp } from '../../../shell/tests/renderApp';
import { USAGE_UPLOADED_EVENT } from '../../../shell/usageUpload';

const RUNNING: GatewayInfo = { status: 'running', web_addr: '127.0.0.1:5317', addr: '127.0.0.1:5317', error: null };
const STARTING: GatewayInfo = { status: 'starting', web_addr: null, addr: null, error: null };
const NOT_AVAILABLE = (command: string) => new Error(`${command} is not available on this platform`);

type Answer = unknown | Error;

/** A stand-in for the desktop host's bridge: answers by command and records every call. */
function fakeHost(answers: Record<string, Answer | (() => Answer)>) {
  const calls: string[] = [];
  const invoke = vi.fn(async (command: string) => {
    calls.push(command);
    const entry = answers[command];
    const answer = typeof entry === 'function' ? (entry as () => Answer)() : entry;
    if (answer instanceof Error) throw answer;
    if (answer === undefined) throw new Error(`${command} not allowed`);
    return answer;
  });
  Object.defineProperty(window, '__ZEMKO__', { value: { invoke }, configurable: true });
  return calls;
}

const HOST = {
  'app:name': 'Zemko Client',
  'app:version': '0.0.3',
  gateway_info: RUNNING,
  debug_port_info: { enabled: false, port: 9222 },
  'updater:check': NOT_AVAILABLE('updater:check'),
  usage_set_user: null,
  usage_take_batch: null,
  usage_spool_info: { waiting: 12 },
};

/** Leaves Local Settings for another page of the signed-in area and opens it again. */
async function visitElsewhereAndBack(router: ReturnType<typeof renderApp>['router']) {
  await act(() => router.navigate('/main/elsewhere'));
  await waitFor(() => expect(screen.queryByTestId('local-settings')).toBeNull());
  await act(() => router.navigate('/main/localsetting'));
  await screen.findByTestId('local-settings');
}

function openPage() {
  saveSession('secret-token', { id: 1, email: 'ann@example.com' });
  localStorage.setItem('zemko.remember-credential', '{"authId":"ann@example.com","password":"v1.secret"}');
  const view = renderApp('/main/localsetting');
  return { ...view, user: userEvent.setup() };
}

afterEach(async () => {
  Reflect.deleteProperty(window, '__ZEMKO__');
  Reflect.deleteProperty(navigator, 'clipboard');
  await i18next.changeLanguage('zh-CN');
});

describe('local settings in the desktop client', () => {
  it('shows the device, the gateway and the debug port as the host reports them', async () => {
    fakeHost(HOST);
    openPage();
    await waitFor(() => expect(screen.getByTestId('host-version')).toHaveTextContent('0.0.3'));
    expect(screen.getByTestId('product-name')).toHaveTextContent('Zemko Client');
    expect(screen.getByTestId('web-version')).toHaveTextContent('0.0.1');
    expect(screen.getByTestId('service-origin')).toHaveTextContent('http://127.0.0.1:8787');
    expect(await screen.findByTestId('gateway-status')).toHaveTextContent('运行中');
    expect(screen.getByTestId('gateway-web-addr')).toHaveTextContent('127.0.0.1:5317');
    expect(screen.getByTestId('gateway-error')).toHaveTextContent('-');
    expect(await screen.findByTestId('debug-port')).toHaveTextContent('未开启');
    expect(screen.queryByTestId('browser-notice')).toBeNull();
  });

  it('shows a failed start with its error and an open debug port', async () => {
    fakeHost({
      ...HOST,
      gateway_info: { status: 'failed', web_addr: null, addr: null, error: '拉起 gateway 失败: x' },
      debug_port_info: { enabled: true, port: 9222 },
    });
    openPage();
    expect(await screen.findByTestId('gateway-status')).toHaveTextContent('启动失败');
    expect(screen.getByTestId('gateway-error')).toHaveTextContent('拉起 gateway 失败: x');
    expect(await screen.findByTestId('debug-port')).toHaveTextContent('已开启（127.0.0.1:9222）');
  });

  it('words a start that failed on taken ports by its kind in English and shows the gateway\'s last messages', async () => {
    await i18next.changeLanguage('en');
    const said = ['127.0.0.1:5318: zemko-gateway: bind: Address already in use', '127.0.0.1:5319: zemko-gateway: bind: Address already in use'];
    fakeHost({
      ...HOST,
      gateway_info: { status: 'failed', web_addr: null, addr: null, error: 'gateway 在 127.0.0.1:5319 上退出（退出码 1）' },
      gateway_diagnostics: {
        error: { kind: 'exited', address: '127.0.0.1:5319', exit_code: 1, signal: null, detail: null },
        standard_error: said,
      },
    });
    const page = openPage();
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await waitFor(() => expect(screen.getByTestId('gateway-error')).toHaveTextContent('The gateway on 127.0.0.1:5319 exited (exit code 1)'));
    expect(screen.getByTestId('gateway-error')).not.toHaveTextContent('退出');
    expect(screen.getByText('Last messages of the gateway')).toBeInTheDocument();
    expect(screen.getByTestId('gateway-output').textContent).toBe(said.join('\n'));

    await page.user.click(screen.getByTestId('copy-diagnostics'));
    await waitFor(() => expect(writeText).toHaveBeenCalled());
    const text = writeText.mock.calls[0][0] as string;
    expect(text).toContain('Error: The gateway on 127.0.0.1:5319 exited (exit code 1)');
    expect(text).toContain(`Last messages of the gateway:\n${said.join('\n')}`);
  });

  it('words the error in Chinese from the same parts, and shows no message block while the gateway said nothing', async () => {
    fakeHost({
      ...HOST,
      gateway_info: { status: 'failed', web_addr: null, addr: null, error: 'gateway 在 127.0.0.1:5319 上未就绪（超时）' },
      gateway_diagnostics: {
        error: { kind: 'not_ready', address: '127.0.0.1:5319', exit_code: null, signal: null, detail: null },
        standard_error: [],
      },
    });
    openPage();
    await waitFor(() => expect(screen.getByTestId('gateway-error')).toHaveTextContent('gateway 在 127.0.0.1:5319 上未就绪（超时）'));
    expect(screen.queryByTestId('gateway-output')).toBeNull();
  });

  it('restarts the gateway, shows "starting" until a later read knows the new state', async () => {
    let state = RUNNING;
    const calls = fakeHost({
      ...HOST,
      gateway_info: () => state,
      gateway_restart: () => {
        state = STARTING;
        return STARTING;
      },
    });
    const page = openPage();
    expect(await screen.findByTestId('gateway-status')).toHaveTextContent('运行中');
    await page.user.click(screen.getByTestId('gateway-restart'));
    expect(await screen.findByTestId('gateway-status')).toHaveTextContent('启动中');
    expect(screen.getByTestId('gateway-restart')).toHaveAttribute('data-loading', 'true');
    expect(calls.filter((c) => c === 'gateway_restart')).toHaveLength(1);
    state = { ...RUNNING, web_addr: '127.0.0.1:5318', addr: '127.0.0.1:5318' };
    await waitFor(() => expect(screen.getByTestId('gateway-status')).toHaveTextContent('运行中'));
    expect(screen.getByTestId('gateway-web-addr')).toHaveTextContent('127.0.0.1:5318');
    expect(screen.getByTestId('gateway-restart')).not.toHaveAttribute('data-loading');
  });

  it('disables the update check with the reason while the host has no updater', async () => {
    fakeHost(HOST);
    openPage();
    expect(await screen.findByTestId('updates-reason')).toHaveTextContent('此版本的桌面客户端尚不能在这里检查更新');
    expect(screen.getByTestId('updates-check')).toBeDisabled();
  });

  it.each([
    { name: 'no answer', answer: null },
    { name: 'an answer without a version', answer: {} },
  ])('says "up to date" for $name', async ({ answer }) => {
    fakeHost({ ...HOST, 'updater:check': answer });
    openPage();
    expect(await screen.findByTestId('updates-up-to-date')).toHaveTextContent('已是最新版本');
    expect(screen.getByTestId('updates-check')).toBeEnabled();
  });

  it('offers a newer version with its notes and installs it through the verified path', async () => {
    const calls = fakeHost({
      ...HOST,
      'updater:check': { version: '0.1.0', notes: 'Faster start\nFixes' },
      'updater:download_and_install': null,
    });
    const page = openPage();
    const offer = await screen.findByTestId('updates-available');
    expect(offer).toHaveTextContent('发现新版本 0.1.0');
    expect(within(offer).getByTestId('updates-notes')).toHaveTextContent('Faster start Fixes');
    await page.user.click(within(offer).getByTestId('updates-install'));
    await waitFor(() => expect(calls).toContain('updater:download_and_install'));
  });

  it('shows why the first check failed in the card, without a notice, and keeps it on the next visit without asking again', async () => {
    const calls = fakeHost({ ...HOST, 'updater:check': new Error('manifest unreachable') });
    const page = openPage();
    expect(await screen.findByTestId('updates-failed')).toHaveTextContent('检查更新失败：manifest unreachable');
    expect(screen.getByTestId('updates-check')).toBeEnabled();

    await visitElsewhereAndBack(page.router);
    expect(await screen.findByTestId('updates-failed')).toHaveTextContent('检查更新失败：manifest unreachable');
    expect(calls.filter((c) => c === 'updater:check')).toHaveLength(1);
    // The text is the card's alone: no notice popped up on either visit.
    expect(screen.getAllByText('检查更新失败：manifest unreachable')).toEqual([screen.getByTestId('updates-failed')]);
  });

  it('checks once per session: a later visit shows the last answer', async () => {
    let offline = false;
    const calls = fakeHost({
      ...HOST,
      'updater:check': () => (offline ? new Error('network unreachable') : { version: '0.1.0', notes: '' }),
    });
    const page = openPage();
    expect(await screen.findByTestId('updates-available')).toHaveTextContent('发现新版本 0.1.0');

    offline = true;
    await visitElsewhereAndBack(page.router);
    expect(await screen.findByTestId('updates-available')).toHaveTextContent('发现新版本 0.1.0');
    expect(screen.queryByTestId('updates-failed')).toBeNull();
    expect(calls.filter((c) => c === 'updater:check')).toHaveLength(1);
  });

  it('reports a check the user asked for that failed, and keeps the last answer beside the reason', async () => {
    let offline = false;
    const calls = fakeHost({
      ...HOST,
      'updater:check': () => (offline ? new Error('network unreachable') : null),
    });
    const page = openPage();
    expect(await screen.findByTestId('updates-up-to-date')).toHaveTextContent('已是最新版本');

    offline = true;
    await page.user.click(screen.getByTestId('updates-check'));
    expect(await screen.findByTestId('updates-failed')).toHaveTextContent('检查更新失败：network unreachable');
    expect(screen.getByTestId('updates-up-to-date')).toBeInTheDocument();
    // Asked for, so the failure is also a notice.
    await waitFor(() => expect(screen.getAllByText('检查更新失败：network unreachable')).toHaveLength(2));

    offline = false;
    await page.user.click(screen.getByTestId('updates-check'));
    await waitFor(() => expect(screen.queryByTestId('updates-failed')).toBeNull());
    expect(screen.getByTestId('updates-up-to-date')).toBeInTheDocument();
    expect(calls.filter((c) => c === 'updater:check')).toHaveLength(3);
  });

  it('copies a diagnostic text with versions, gateway and origin, never the token or a password', async () => {
    fakeHost(HOST);
    const page = openPage();
    const writeText = vi.fn(async (_text: string) => undefined);
    // After the user-event set-up, which brings a clipboard of its own.
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await screen.findByTestId('gateway-status');
    await screen.findByText('未开启');
    await page.user.click(screen.getByTestId('copy-diagnostics'));
    expect(await screen.findByText('诊断信息已复制')).toBeInTheDocument();
    const text = writeText.mock.calls[0][0] as string;
    for (const part of ['0.0.3', '0.0.1', 'http://127.0.0.1:8787', '运行中', '127.0.0.1:5317', '调试端口: 未开启']) {
      expect(text).toContain(part);
    }
    expect(text).not.toMatch(/secret/);
  });

  it('reports a refused clipboard', async () => {
    fakeHost(HOST);
    const page = openPage();
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    await page.user.click(await screen.findByTestId('copy-diagnostics'));
    expect(await screen.findByText('复制失败，请重试')).toBeInTheDocument();
  });

  it('is in English when English is active', async () => {
    await i18next.changeLanguage('en');
    fakeHost(HOST);
    openPage();
    expect(await screen.findByText('Local Settings')).toBeInTheDocument();
    expect(await screen.findByTestId('gateway-status')).toHaveTextContent('Running');
    expect(screen.getByTestId('updates-check')).toHaveTextContent('Check for updates');
  });
});

describe('the AI tool proxy on local settings', () => {
  it('shows both base addresses of the running gateway and copies each exactly', async () => {
    fakeHost({ ...HOST, gateway_info: { ...RUNNING, addr: '127.0.0.1:5318' } });
    const page = openPage();
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    expect(await screen.findByTestId('proxy-openai')).toHaveTextContent(/^http:\/\/127\.0\.0\.1:5318\/openai\/v1$/);
    expect(screen.getByTestId('proxy-anthropic')).toHaveTextContent(/^http:\/\/127\.0\.0\.1:5318\/anthropic$/);
    expect(screen.getByTestId('proxy-hint')).toHaveTextContent('OPENAI_BASE_URL / ANTHROPIC_BASE_URL');
    expect(screen.getByTestId('proxy-hint')).toHaveTextContent('仅在桌面客户端运行时存在');
    await page.user.click(screen.getByTestId('copy-proxy-anthropic'));
    await page.user.click(screen.getByTestId('copy-proxy-openai'));
    expect(writeText.mock.calls.map(([text]) => text)).toEqual(['http://127.0.0.1:5318/anthropic', 'http://127.0.0.1:5318/openai/v1']);
    expect((await screen.findAllByText('地址已复制')).length).toBeGreaterThan(0);
  });

  it.each([
    { name: 'starting', info: STARTING },
    { name: 'failed', info: { status: 'failed', web_addr: null, addr: null, error: 'x' } as GatewayInfo },
    { name: 'stopped with an old address', info: { status: 'stopped', web_addr: '127.0.0.1:5317', addr: '127.0.0.1:5317', error: null } as GatewayInfo },
  ])('offers no address while the gateway is $name', async ({ info }) => {
    fakeHost({ ...HOST, gateway_info: info });
    openPage();
    expect(await screen.findByTestId('proxy-unavailable')).toHaveTextContent('本地网关运行时可用');
    expect(screen.queryByTestId('proxy-openai')).toBeNull();
    expect(screen.queryByTestId('copy-proxy-openai')).toBeNull();
  });

  it('shows the records waiting for upload and reads them again after an upload', async () => {
    let waiting = 12;
    fakeHost({ ...HOST, usage_spool_info: () => ({ waiting }) });
    openPage();
    await waitFor(() => expect(screen.getByTestId('usage-waiting')).toHaveTextContent(/^12$/));
    waiting = 0;
    window.dispatchEvent(new Event(USAGE_UPLOADED_EVENT));
    await waitFor(() => expect(screen.getByTestId('usage-waiting')).toHaveTextContent(/^0$/));
  });

  it('shows no count when the host cannot say', async () => {
    fakeHost({ ...HOST, usage_spool_info: new Error('journal unreadable') });
    openPage();
    await screen.findByTestId('proxy-openai');
    expect(screen.getByTestId('usage-waiting')).toHaveTextContent(/^-$/);
  });

  it('is in English when English is active', async () => {
    await i18next.changeLanguage('en');
    fakeHost(HOST);
    openPage();
    expect(await screen.findByText('AI tool proxy')).toBeInTheDocument();
    expect(await screen.findByText('OpenAI-compatible (OPENAI_BASE_URL)')).toBeInTheDocument();
    expect(screen.getByText('Usage records waiting for upload')).toBeInTheDocument();
    expect(screen.getByTestId('proxy-hint')).toHaveTextContent('only while the desktop client runs');
  });
});

describe('local settings in a browser', () => {
  it('shows what applies and says the rest needs the desktop client', async () => {
    openPage();
    expect(await screen.findByTestId('browser-notice')).toHaveTextContent('仅在桌面客户端中可用');
    expect(screen.getByTestId('web-version')).toHaveTextContent('0.0.1');
    expect(screen.getByTestId('service-origin')).toHaveTextContent('http://127.0.0.1:8787');
    expect(screen.getByTestId('host-version')).toHaveTextContent('仅在桌面客户端中可用');
    expect(within(screen.getByTestId('gateway-card')).getByTestId('desktop-only')).toBeInTheDocument();
    expect(within(screen.getByTestId('updates-card')).getByTestId('desktop-only')).toBeInTheDocument();
    expect(within(screen.getByTestId('proxy-card')).getByTestId('desktop-only')).toBeInTheDocument();
    expect(screen.queryByTestId('usage-waiting')).toBeNull();
    expect(screen.getByTestId('debug-port')).toHaveTextContent('仅在桌面客户端中可用');
    expect(screen.queryByTestId('gateway-restart')).toBeNull();
    expect(screen.queryByTestId('updates-check')).toBeNull();
    expect(screen.getByTestId('copy-diagnostics')).toBeEnabled();
  });
});
