import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { findings, shown } from './axe';
import { expectRoute, joinTeamByApi, registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'axe password 1';
const LANGUAGES = ['zh-CN', 'en'] as const;
// More rows than a page holds, so that the pagers show.
const ROWS = 21;

const bearer = (account: Account) => ({ Authorization: `Bearer ${account.token}` });

async function post(request: APIRequestContext, account: Account, path: string, data: unknown) {
  const answer = await request.post(path, { headers: bearer(account), data });
  expect(answer.ok(), `${path}: ${await answer.text()}`).toBe(true);
}

/** A team with enough of everything that every table, pager and badge of the pages is drawn. */
async function fullTeam(request: APIRequestContext) {
  const owner = await registerByApi(request, {
    email: uniqueEmail('axeowner'),
    password: PASSWORD,
    display_name: 'Owner',
    company_name: 'Axe Co',
  });
  const items = Array.from({ length: ROWS }, (_, i) => ({ display_name: `Member ${i}` }));
  await post(request, owner, '/api/v1/sub-users/batch', { items, password_mode: 'RANDOM' });
  const admin = await joinTeamByApi(request, owner, 'admin');
  const member = await joinTeamByApi(request, owner, 'member');
  await post(request, owner, '/api/v1/team/invites', { role: 'member' });
  await post(request, owner, '/api/v1/ai-account-groups', { name: 'Group A' });
  for (let i = 0; i < ROWS; i += 1) {
    await post(request, owner, '/api/v1/ai-accounts', {
      name: `Account ${i}`,
      account: `account-${i}@ai.test`,
      aiType: i % 2 ? 'claude' : 'codex',
      platform: null,
      accountType: 'SELF_BUILT',
      usageScope: i % 2 ? 'LOCAL' : 'CLOUD_SYNC',
      supportedDevTools: [],
      autoRenew: false,
    });
  }
  const now = Math.floor(Date.now() / 1000);
  await post(request, owner, '/api/v1/usage/records', {
    records: [{ occurredAt: now - 60, model: 'model-a', tokens: { input: 10, cached: 1, cacheWrite: 2, output: 3, reasoning: 4 } }],
  });
  return { owner, admin, member };
}

const dialog = (page: Page) => page.getByRole('dialog').last();

async function closeDialog(page: Page) {
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
}

/** Each state: how to reach it from the page before it, checked where it stands. */
type State = [name: string, reach: (page: Page) => Promise<void>];

const SIGNED_OUT: State[] = [
  ['sign-in', async (page) => {
    await page.goto('/#/auth');
    await expect(page.getByTestId('login-submit')).toBeVisible();
  }],
  ['sign-in with errors', async (page) => {
    await page.getByTestId('login-submit').click();
    await expect(page.locator('.mantine-InputWrapper-error').first()).toBeVisible();
  }],
  ['registration', async (page) => {
    await page.getByTestId('to-register').click();
    await expect(page.getByTestId('to-login')).toBeVisible();
  }],
  ['forgotten password', async (page) => {
    await page.getByTestId('to-login').click();
    await page.getByTestId('to-forget').click();
    await expect(page.getByTestId('auth-form-side')).toHaveAttribute('data-mode', 'forgetPassword');
  }],
];

const OWNER: State[] = [
  ['AI accounts', async (page) => {
    await page.goto('/#/main');
    await expect(page.getByTestId('account-row')).toHaveCount(20);
  }],
  ['AI account row menu', async (page) => {
    await page.getByTestId('row-more').first().click();
    await shown(page.getByRole('menu'));
  }],
  ['AI account dialog', async (page) => {
    await page.keyboard.press('Escape');
    await page.getByTestId('add-account').click();
    await shown(dialog(page));
  }],
  ['AI account edit dialog with its budget', async (page) => {
    await closeDialog(page);
    await page.getByTestId('row-more').first().click();
    await shown(page.getByRole('menu'));
    await page.getByRole('menuitem').first().click();
    await shown(dialog(page));
    await expect(dialog(page).getByTestId('ai-account-budget')).toBeVisible();
  }],
  ['launch panel', async (page) => {
    await closeDialog(page);
    await page.getByTestId('launch').first().click();
    await shown(dialog(page));
    await expect(dialog(page).getByTestId('launch-recorded')).toBeVisible();
  }],
  ['user menu', async (page) => {
    await closeDialog(page);
    await page.getByTestId('user-menu').click();
    await shown(page.getByRole('menu'));
  }],
  ['team members', async (page) => {
    await page.keyboard.press('Escape');
    await page.goto('/#/main/team');
    await expect(page.getByTestId('member-row')).toHaveCount(20);
    await expect(page.getByTestId('pager')).toBeVisible();
  }],
  ['status confirmation', async (page) => {
    await page.getByTestId('member-status-toggle').first().click();
    await shown(dialog(page));
  }],
  ['member budget dialog', async (page) => {
    await closeDialog(page);
    await page.getByTestId('member-budget-set').first().click();
    await shown(dialog(page));
  }],
  ['invitations', async (page) => {
    await closeDialog(page);
    await page.getByTestId('members-invite').click();
    await shown(dialog(page));
    // The admin's and the member's, used, and one still open.
    await expect(page.getByTestId('invite-row')).toHaveCount(3);
  }],
  ['batch creation', async (page) => {
    await closeDialog(page);
    await page.getByTestId('members-batch').click();
    await shown(dialog(page));
  }],
  ['groups', async (page) => {
    await closeDialog(page);
    await page.getByTestId('team-tab-groups').click();
    await expect(page.getByTestId('group-row')).toHaveCount(1);
  }],
  ['group dialog', async (page) => {
    await page.getByTestId('create-group').click();
    await shown(dialog(page));
  }],
  ['roles', async (page) => {
    await closeDialog(page);
    await page.getByTestId('team-tab-roles').click();
    await expect(page.getByTestId('roles-table')).toBeVisible();
  }],
  ['events', async (page) => {
    await page.getByTestId('team-tab-events').click();
    await expect(page.getByTestId('event-row').first()).toBeVisible();
  }],
  ['sub-users', async (page) => {
    await page.goto('/#/main/sub-users');
    await expect(page.getByTestId('member-row')).toHaveCount(20);
  }],
  ['sub-user creation', async (page) => {
    await page.getByTestId('sub-users-create').click();
    await shown(dialog(page));
  }],
  ['account', async (page) => {
    await closeDialog(page);
    await page.goto('/#/main/accountsetting');
    await expect(page.getByTestId('delete-account')).toBeVisible();
  }],
  ['display name dialog', async (page) => {
    await page.getByTestId('edit-display-name').click();
    await shown(dialog(page));
  }],
  ['usage', async (page) => {
    await closeDialog(page);
    await page.goto('/#/main/codex-usage');
    await expect(page.getByTestId('usage-footer')).toBeVisible();
  }],
  ['team usage', async (page) => {
    await page.getByTestId('usage-tab-team').click();
    await expect(page.getByTestId('team-usage-chart')).toBeVisible();
  }],
  ['local settings', async (page) => {
    await page.goto('/#/main/localsetting');
    await expectRoute(page, '/main/localsetting');
  }],
  ['not found', async (page) => {
    await page.goto('/#/main/nowhere');
    await expect(page.getByText('Not Found')).toBeVisible();
  }],
];

const ADMIN: State[] = [
  ['team as an admin', async (page) => {
    await page.goto('/#/main/team');
    await expect(page.getByTestId('member-row')).toHaveCount(20);
  }],
];

const MEMBER: State[] = [
  ['team as a member', async (page) => {
    await page.goto('/#/main/team');
    await expect(page.getByTestId('member-scope')).toBeVisible();
  }],
  ['AI accounts as a member', async (page) => {
    await page.goto('/#/main');
    await expect(page.getByTestId('first-use')).toBeVisible();
  }],
  ['usage as a member', async (page) => {
    await page.goto('/#/main/codex-usage');
    await expect(page.getByTestId('usage-budget')).toBeVisible();
  }],
];

async function walk(page: Page, states: State[]): Promise<string[]> {
  const found: string[] = [];
  for (const [name, reach] of states) {
    await reach(page);
    found.push(...(await findings(page, name)));
  }
  return found;
}

for (const language of LANGUAGES) {
  test(`no serious or critical accessibility finding on any page or dialog (${language})`, async ({ page, request }) => {
    test.setTimeout(240_000);
    const { owner, admin, member } = await fullTeam(request);
    await page.addInitScript((lang) => window.localStorage.setItem('zemko.lang', lang), language);
    const found = await walk(page, SIGNED_OUT);
    await page.reload();
    await signIn(page, owner, false);
    found.push(...(await walk(page, OWNER)));
    for (const [account, states] of [[admin, ADMIN], [member, MEMBER]] as const) {
      await page.evaluate(() => window.localStorage.clear());
      await page.goto('/#/auth');
      await signIn(page, account, false);
      found.push(...(await walk(page, states)));
    }
    expect(found).toEqual([]);
  });
}
