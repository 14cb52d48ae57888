import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiAccount } from '../../../../api/aiAccounts';
import { ApiError } from '../../../../api/client';
import { serviceOrigin } from '../../../../api/config';
import { translate } from '../../../../i18n';
import { FakeLaunchHost, type FakeLaunchHostOptions } from '../../../../api/tests/fakeLaunchHost';
import { fakeRelayKeys } from '../../../../api/tests/fakeRelayKeys';
import { json } from '../../../../shell/tests/renderApp';
import { account, openListPage } from '../../tests/fakeAccounts';
import { launchErrorText } from '../launchErrorText';
import { startedNoticeKey } from '../useDesktopLaunch';

afterEach(async () => {
  FakeLaunchHost.uninstall();
  vi.unstubAllGlobals();
  await i18next.changeLanguage('zh-CN');
});

function launchFrom(record: AiAccount, host?: FakeLaunchHostOptions) {
  const fake = host ? new FakeLaunchHost(host) : undefined;
  fake?.install();
  const page = openListPage({ accounts: [record], trashed: [], binds: [], more: fakeRelayKeys([]) });
  return { host: fake, page };
}

async function clickLaunch() {
  fireEvent.click(await screen.findByRole('button', { name: '启动' }));
  return screen.findByRole('dialog');
}

const serviceCalls = (requests: { url: string; method: string }[]) => requests.map((r) => `${r.method} ${new URL(r.url).pathname}`);

describe('the launch panel in the desktop client', () => {
  it('hands a relay key to the host for a team account, then shows its route, local key and Codex settings', async () => {
    const { host, page } = launchFrom(account(1, { usageScope: 'CLOUD_SYNC', aiType: 'codex' }), { user: '1' });
    const dialog = await clickLaunch();
    expect(await within(dialog).findByTestId('launch-base-url')).toHaveValue('http://127.0.0.1:5317/accounts/1/openai/v1');
    expect(within(dialog).getByTestId('launch-local-key')).toHaveValue('zlk_11111111');
    expect(serviceCalls(page.requests)).toContain('POST /api/v1/ai-accounts/1/launch');
    expect(serviceCalls(page.requests)).toContain('POST /api/v1/relay-keys');
    expect(host!.relayKeyHeld?.user).toBe('1');
    expect(host!.callsOf('launch_prepare')[0]).toEqual({ accountId: 1, kind: 'CLOUD_SYNC', family: 'openai' });
    expect(within(dialog).getByTestId('launch-setting-codex')).toHaveTextContent('base_url = "http://127.0.0.1:5317/accounts/1/openai/v1"');
    expect(within(dialog).getByTestId('launch-setting-openai_compatible')).toHaveTextContent("export OPENAI_API_KEY='zlk_11111111'");
    expect(within(dialog).queryByTestId('launch-setting-claude_code')).toBeNull();
    expect(JSON.stringify({ ...localStorage })).not.toContain('zrk_secret');
  });

  it('prepares an account of this device without a relay key, and says where the own key stays', async () => {
    const { host, page } = launchFrom(account(1, { usageScope: 'LOCAL', aiType: 'claude' }), { user: '1' });
    const dialog = await clickLaunch();
    expect(await within(dialog).findByTestId('launch-base-url')).toHaveValue('http://127.0.0.1:5317/accounts/1/anthropic');
    expect(serviceCalls(page.requests).filter((call) => call.includes('relay-keys'))).toEqual([]);
    expect(host!.callsOf('relay_status')).toEqual([]);
    const claude = within(dialog).getByTestId('launch-setting-claude_code');
    expect(claude).toHaveTextContent("export ANTHROPIC_AUTH_TOKEN='zlk_11111111'");
    expect(within(claude).getByTestId('launch-setting-note')).toHaveTextContent('ANTHROPIC_API_KEY');
  });

  it.each([
    { aiType: 'claude', terminal: 'tool' as const, tool: 'claude', notice: 'Claude APP 已启动' },
    { aiType: 'codex', terminal: 'tool' as const, tool: 'codex', notice: 'Codex 已启动，打开应用即可直接使用' },
    { aiType: 'workbuddy', terminal: 'tool' as const, tool: 'codex', notice: 'WorkBuddy 已启动' },
    { aiType: 'codex', terminal: 'shell' as const, tool: 'codex', notice: '已用 bash 打开终端：未找到 codex，变量已在该 shell 中设置。' },
  ])('opens the terminal for $aiType ($terminal) and then says so', async ({ aiType, terminal, tool, notice }) => {
    const { host } = launchFrom(account(1, { aiType }), { terminal });
    const dialog = await clickLaunch();
    fireEvent.click(await within(dialog).findByTestId('launch-open-terminal'));
    expect(await screen.findByText(notice)).toBeInTheDocument();
    expect(host!.callsOf('launch_terminal')).toEqual([{ accountId: 1, tool }]);
  });

  it('revokes the local key after a confirmation, and issues a new one when asked', async () => {
    const { host } = launchFrom(account(1), {});
    const dialog = await clickLaunch();
    expect(await within(dialog).findByTestId('launch-local-key')).toHaveValue('zlk_11111111');
    fireEvent.click(within(dialog).getByTestId('launch-revoke-key'));
    const confirm = (await screen.findByText('吊销此本地密钥？')).closest('[role="dialog"]') as HTMLElement;
    fireEvent.click(within(confirm).getByRole('button', { name: '吊销密钥' }));
    expect(await within(dialog).findByTestId('launch-key-revoked')).toBeInTheDocument();
    expect(host!.callsOf('local_key_revoke')).toEqual([{ accountId: 1 }]);
    expect(within(dialog).queryByTestId('launch-open-terminal')).toBeNull();
    fireEvent.click(within(dialog).getByTestId('launch-new-key'));
    expect(await within(dialog).findByTestId('launch-local-key')).toHaveValue('zlk_22222222');
  });

  it('says the gateway is not running, and prepares once it runs and the user tries again', async () => {
    const { host } = launchFrom(account(1), { gatewayRunning: false });
    const dialog = await clickLaunch();
    expect(await within(dialog).findByTestId('launch-error')).toHaveTextContent('本地网关未运行');
    host!.gatewayRunning = true;
    fireEvent.click(within(dialog).getByTestId('launch-retry'));
    expect(await within(dialog).findByTestId('launch-base-url')).toBeInTheDocument();
  });

  it('says no terminal was found and keeps the settings on screen', async () => {
    launchFrom(account(1), { terminal: 'none' });
    const dialog = await clickLaunch();
    fireEvent.click(await within(dialog).findByTestId('launch-open-terminal'));
    expect(await within(dialog).findByTestId('launch-error')).toHaveTextContent('未找到终端');
    expect(within(dialog).getByTestId('launch-local-key')).toBeInTheDocument();
  });

  it('says the relay key could not be made, in the service\'s words', async () => {
    new FakeLaunchHost({}).install();
    openListPage({
      accounts: [account(1, { usageScope: 'CLOUD_SYNC' })],
      trashed: [],
      binds: [],
      more: fakeRelayKeys([], { status: 409, error: 'relay_key_limit_reached' }),
    });
    const dialog = await clickLaunch();
    expect(await within(dialog).findByTestId('launch-error')).toHaveTextContent('20');
    expect(within(dialog).queryByTestId('launch-base-url')).toBeNull();
  });

  it('opens no panel when the service refuses to record the launch', async () => {
    const host = new FakeLaunchHost({});
    host.install();
    const refuseLaunch = (method: string, path: string) => (method === 'POST' && path.endsWith('/launch') ? json(403, { error: 'forbidden' }) : undefined);
    openListPage({ accounts: [account(1)], trashed: [], binds: [], more: refuseLaunch });
    fireEvent.click(await screen.findByRole('button', { name: '启动' }));
    expect(await screen.findByText(translate('apiErrors.forbidden'))).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host.callsOf('launch_prepare')).toEqual([]);
  });
});

describe('the launch panel in a browser', () => {
  it('shows a team account\'s relay base URL and leads to the relay keys', async () => {
    const { page } = launchFrom(account(4, { usageScope: 'CLOUD_SYNC', aiType: 'claude' }));
    const dialog = await clickLaunch();
    expect(within(dialog).getByTestId('launch-relay-base-url')).toHaveValue(`${serviceOrigin()}/relay/v1/accounts/4/anthropic`);
    expect(within(dialog).getByTestId('launch-recorded')).toHaveTextContent('浏览器无法打开应用');
    fireEvent.click(within(dialog).getByTestId('launch-relay-keys-link'));
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/main/accountsetting'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('says that an account of each member\'s own device is not served by the relay', async () => {
    launchFrom(account(4, { usageScope: 'LOCAL' }));
    const dialog = await clickLaunch();
    expect(within(dialog).getByTestId('launch-browser-local')).toHaveTextContent('而不经团队服务的中转');
    expect(within(dialog).queryByTestId('launch-relay-base-url')).toBeNull();
  });
});

describe('launch wording', () => {
  it.each([
    { language: 'zh-CN', error: new Error('launch_prepare: signed_out'), text: '本设备没有你的中转密钥：请退出后重新登录，再次启动。' },
    { language: 'en', error: new Error('launch_prepare: signed_out'), text: 'This device holds no relay key for you: sign out, sign in again, and launch once more.' },
    { language: 'en', error: new Error('launch_prepare: gateway_not_running'), text: 'The local gateway is not running. Restart it under Local Settings, then try again.' },
    { language: 'en', error: new Error('launch_terminal: no_terminal'), text: 'No terminal was found. Install one or set TERMINAL; the settings above work in any terminal.' },
    { language: 'en', error: new Error('launch_terminal: not_prepared'), text: 'This account is not ready on the gateway. Close this window and launch again.' },
    { language: 'en', error: new ApiError('relay_key_limit_reached', 409), text: 'You have reached the limit of 20 relay keys' },
    { language: 'en', error: new Error('the gateway said no'), text: 'The launch could not be prepared: the gateway said no' },
  ])('$language: $error.message', async ({ language, error, text }) => {
    await i18next.changeLanguage(language);
    expect(launchErrorText(error, translate)).toBe(text);
  });

  it.each([
    ['claude', 'ai.home.notif_claude_app_started'],
    ['codex', 'ai.home.notif_codex_started'],
    ['workbuddy', 'ai.home.notif_workbuddy_started'],
  ])('the started notice of %s is %s', (aiType, key) => {
    expect(startedNoticeKey(aiType)).toBe(key);
  });
});
