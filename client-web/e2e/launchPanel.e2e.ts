import { findings } from './axe';
import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { joinTeamByApi, registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'launch password 1';
const LANGUAGES = ['zh-CN', 'en'] as const;

const bearer = (account: Account) => ({ Authorization: `Bearer ${account.token}` });

async function post<T>(request: APIRequestContext, account: Account, path: string, data: unknown): Promise<T> {
  const answer = await request.post(path, { headers: bearer(account), data });
  expect(answer.ok(), `${path}: ${await answer.text()}`).toBe(true);
  return (await answer.json()) as T;
}

async function createAccount(request: APIRequestContext, owner: Account, name: string, aiType: string, usageScope: string) {
  const fields = { name, account: `${name.toLowerCase().replace(/\s+/g, '-')}@ai.test`, aiType, platform: null, accountType: 'SELF_BUILT', usageScope, supportedDevTools: [], autoRenew: false };
  return (await post<{ aiAccount: { id: number } }>(request, owner, '/api/v1/ai-accounts', fields)).aiAccount.id;
}

/** A team with a team Codex account and a Claude account of each member's device, both bound to the member. */
async function team(request: APIRequestContext) {
  const owner = await registerByApi(request, { email: uniqueEmail('launchowner'), password: PASSWORD, display_name: 'Owner', company_name: 'Launch Co' });
  const admin = await joinTeamByApi(request, owner, 'admin');
  const member = await joinTeamByApi(request, owner, 'member');
  const shared = await createAccount(request, owner, 'Team Codex', 'codex', 'CLOUD_SYNC');
  const local = await createAccount(request, owner, 'Own Claude', 'claude', 'LOCAL');
  for (const aiAccountId of [shared, local]) await post(request, owner, '/api/v1/user-ai-account-binds', { aiAccountId, userId: member.user.id });
  return { owner, admin, member, shared, local };
}

async function signInAs(page: Page, account: Account, language: string) {
  await page.evaluate(() => window.localStorage.clear());
  await page.evaluate((code) => window.localStorage.setItem('zemko.lang', code), language);
  await page.goto('/#/auth');
  await page.reload();
  await signIn(page, account, false);
}

async function launch(page: Page, name: string) {
  const row = page.getByTestId('account-row').filter({ hasText: name });
  await row.getByTestId('launch').click();
  const dialog = page.getByRole('dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog).toHaveCSS('opacity', '1');
  return dialog;
}

test('in a browser the panel gives a team account\'s relay base URL, which the relay answers, and leads to the relay keys', async ({ page, request, baseURL }) => {
  const { member, shared } = await team(request);
  await page.goto('/#/auth');
  await signInAs(page, member, 'en');
  const dialog = await launch(page, 'Team Codex');
  const relayUrl = `${baseURL}/relay/v1/accounts/${shared}/openai/v1`;
  await expect(dialog.getByTestId('launch-relay-base-url')).toHaveValue(relayUrl);
  await expect(dialog.getByTestId('launch-recorded')).toHaveText('Launch recorded. A browser cannot start apps: they start only from the desktop client.');

  // The base URL is the relay's route of that account: with a relay key it answers as the relay.
  const { key } = await post<{ key: string }>(request, member, '/api/v1/relay-keys', { name: 'browser test' });
  const relayed = await request.get(`${relayUrl}/models`, { headers: { Authorization: `Bearer ${key}` } });
  expect(((await relayed.json()) as { error: { code: string } }).error.code).toBe('credential_not_set');

  await dialog.getByTestId('launch-relay-keys-link').click();
  await expect(page).toHaveURL(/#\/main\/accountsetting$/);
  await expect(page.getByTestId('relay-key-form')).toBeVisible();
  await expect(page.getByRole('dialog')).toHaveCount(0);
});

test('in a browser an account of each member\'s device says that the relay does not serve it', async ({ page, request }) => {
  const { member } = await team(request);
  await page.goto('/#/auth');
  await signInAs(page, member, 'zh-CN');
  const dialog = await launch(page, 'Own Claude');
  await expect(dialog.getByTestId('launch-browser-local')).toHaveText('此账号使用每位成员在自己设备上的凭据：其工具经桌面客户端的网关访问服务商，而不经团队服务的中转。');
  await expect(dialog.getByTestId('launch-relay-base-url')).toHaveCount(0);
});

/**
 * The desktop host at the bridge's edge, which a browser cannot have: it holds the relay key it is
 * handed for the user it was told of, and prepares accounts as the host does. The relay key the
 * page makes comes from the real service.
 */
function standInHost() {
  const state = { user: '', held: '', issued: 0, keys: {} as Record<string, string>, handedOver: [] as string[], terminals: [] as unknown[] };
  window.__ZEMKO__ = {
    invoke: async (command, args = {}) => {
      const accountId = String(args.accountId);
      switch (command) {
        case 'usage_set_user':
          state.user = args.userId === null ? '' : String(args.userId);
          return null;
        case 'usage_take_batch':
          return null;
        case 'relay_status':
          return { held: state.held !== '' && state.held === state.user, deviceName: 'Desktop — e2e-box' };
        case 'relay_hand_over':
          if (args.user !== state.user) throw new Error('relay_hand_over: not the signed-in user');
          state.held = state.user;
          state.handedOver.push(String(args.relayKey).slice(0, 4));
          return { ok: true };
        case 'launch_prepare': {
          if (args.kind === 'CLOUD_SYNC' && state.held !== state.user) throw new Error('launch_prepare: signed_out');
          state.issued += 1;
          state.keys[accountId] ??= `zlk_${String(state.issued).padStart(64, '0')}`;
          const route = args.family === 'anthropic' ? 'anthropic' : 'openai/v1';
          return { baseUrl: `http://127.0.0.1:5317/accounts/${accountId}/${route}`, localKey: { id: 'a'.repeat(16), key: state.keys[accountId], createdAt: 1 } };
        }
        case 'local_key_revoke':
          delete state.keys[accountId];
          return { ok: true };
        case 'launch_terminal':
          if (!state.keys[accountId]) throw new Error('launch_terminal: not_prepared');
          state.terminals.push(args);
          return { started: true, program: String(args.tool) };
        default:
          throw new Error(`${command} is not available on this platform`);
      }
    },
  };
  (window as unknown as { standInState: typeof state }).standInState = state;
}

const standIn = (page: Page) => page.evaluate(() => (window as unknown as { standInState: { handedOver: string[]; terminals: unknown[] } }).standInState);

test('in the desktop client a team account is prepared with a relay key made on the service, and opens the terminal', async ({ page, request }) => {
  const { member, shared } = await team(request);
  await page.addInitScript(standInHost);
  await page.goto('/#/auth');
  await signInAs(page, member, 'en');
  const dialog = await launch(page, 'Team Codex');
  await expect(dialog.getByTestId('launch-base-url')).toHaveValue(`http://127.0.0.1:5317/accounts/${shared}/openai/v1`);
  await expect(dialog.getByTestId('launch-local-key')).toHaveValue(/^zlk_0+\d$/);
  expect((await standIn(page)).handedOver).toEqual(['zrk_']);
  const keys = await request.get('/api/v1/relay-keys', { headers: bearer(member) });
  expect(((await keys.json()) as { items: { name: string }[] }).items.map((k) => k.name)).toEqual(['Desktop — e2e-box']);

  await dialog.getByTestId('launch-open-terminal').click();
  await expect(page.getByText('Codex started, open the app to use it directly')).toBeVisible();
  expect((await standIn(page)).terminals).toEqual([{ accountId: shared, tool: 'codex' }]);
  expect(await page.evaluate(() => JSON.stringify({ ...window.localStorage }))).not.toContain('zrk_');
  expect(await findings(page, 'desktop launch panel')).toEqual([]);

  const firstKey = await dialog.getByTestId('launch-local-key').inputValue();
  await dialog.getByTestId('launch-revoke-key').click();
  const confirm = page.getByRole('dialog').filter({ hasText: 'Revoke this local key?' });
  await confirm.getByRole('button', { name: 'Revoke key' }).click();
  await expect(dialog.getByTestId('launch-key-revoked')).toBeVisible();
  await dialog.getByTestId('launch-new-key').click();
  await expect(dialog.getByTestId('launch-local-key')).not.toHaveValue(firstKey);
});

for (const language of LANGUAGES) {
  test(`the launch panel as owner, admin and member, in a browser and in the desktop client (${language})`, async ({ page, request }, testInfo) => {
    test.setTimeout(180_000);
    const { owner, admin, member } = await team(request);
    const found: string[] = [];
    for (const [role, account] of [['owner', owner], ['admin', admin], ['member', member]] as const) {
      for (const name of ['Team Codex', 'Own Claude']) {
        await page.goto('/#/auth');
        await signInAs(page, account, language);
        const dialog = await launch(page, name);
        found.push(...(await findings(page, `browser panel of ${name} as ${role}`)));
        await page.screenshot({ path: testInfo.outputPath(`browser-${role}-${name.replace(' ', '-')}-${language}.png`) });
        await dialog.getByRole('button', { name: language === 'en' ? 'Close' : '关闭' }).click();
        await expect(page.getByRole('dialog')).toHaveCount(0);
      }
    }
    const desktop = await page.context().newPage();
    await desktop.addInitScript(standInHost);
    for (const [role, account] of [['owner', owner], ['admin', admin], ['member', member]] as const) {
      await desktop.goto('/#/auth');
      await signInAs(desktop, account, language);
      for (const name of ['Team Codex', 'Own Claude']) {
        const dialog = await launch(desktop, name);
        await expect(dialog.getByTestId('launch-local-key')).toBeVisible();
        found.push(...(await findings(desktop, `desktop panel of ${name} as ${role}`)));
        const shot = `desktop-${role}-${name.replace(' ', '-')}-${language}`;
        await desktop.screenshot({ path: testInfo.outputPath(`${shot}.png`) });
        await dialog.getByTestId('launch-setting-text').last().scrollIntoViewIfNeeded();
        await desktop.screenshot({ path: testInfo.outputPath(`${shot}-end.png`) });
        await dialog.getByRole('button', { name: language === 'en' ? 'Close' : '关闭' }).click();
        await expect(desktop.getByRole('dialog')).toHaveCount(0);
      }
    }
    expect(found).toEqual([]);
  });
}
