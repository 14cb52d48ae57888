import { readFileSync } from 'node:fs';
import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { createInvite, expectRoute, joinTeamByApi, registerByApi, signIn, signOutFromMenu, uniqueEmail, type Account } from './support';

const PASSWORD = 'owner password 1';

async function openAs(page: Page, account: { email: string; password: string }, route: string) {
  await page.goto('/#/auth');
  await signIn(page, account, false);
  await page.goto(`/#/main/${route}`);
  await expectRoute(page, `/main/${route}`);
}

function login(request: APIRequestContext, email: string, password: string) {
  return request.post('/api/v1/auth/login', { data: { email, password } });
}

async function createMemberByApi(request: APIRequestContext, owner: Account, email: string) {
  const answer = await request.post('/api/v1/sub-users', {
    data: { email, password: 'member password', display_name: 'Member' },
    headers: { Authorization: `Bearer ${owner.token}` },
  });
  expect(answer.ok()).toBe(true);
}

const memberRow = (page: Page, email: string) => page.getByTestId('member-row').filter({ hasText: email });
const confirmIn = (page: Page, name: string) => page.getByRole('dialog').getByRole('button', { name, exact: true }).click();

test('an owner creates a sub-user, and a disabled one cannot sign in until enabled again', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('subowner'), password: PASSWORD });
  await openAs(page, owner, 'sub-users');
  const email = uniqueEmail('sub');
  await page.getByTestId('sub-users-create').click();
  await page.getByTestId('create-email').fill(email);
  await page.getByTestId('create-display-name').fill('  Sam  ');
  await page.getByTestId('create-password').fill('sub password');
  await page.getByTestId('create-submit').click();
  await expect(page.getByText('子用户创建成功')).toBeVisible();
  const row = memberRow(page, email);
  await expect(row).toContainText('Sam');
  await expect(page.getByTestId('pager')).toContainText('共 2 条');

  await row.getByTestId('member-status-toggle').click();
  await confirmIn(page, '确定');
  await expect(row.getByTestId('member-status-toggle')).toHaveText('启用');
  await expect(row).toContainText('已停用');
  const refused = await login(request, email, 'sub password');
  expect(refused.ok()).toBe(false);
  expect(((await refused.json()) as { error: string }).error).toBe('account_disabled');

  await row.getByTestId('member-status-toggle').click();
  await confirmIn(page, '确定');
  await expect(row.getByTestId('member-status-toggle')).toHaveText('停用');
  expect((await login(request, email, 'sub password')).ok()).toBe(true);
});

test('on the Team page the owner changes a role and removes a member; the owner row has no controls', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('teamowner'), password: PASSWORD });
  const email = uniqueEmail('member');
  await createMemberByApi(request, owner, email);
  await openAs(page, owner, 'team');

  const ownerRow = memberRow(page, owner.email);
  await expect(ownerRow).toContainText('所有者');
  await expect(ownerRow.getByRole('button')).toHaveCount(0);
  await expect(ownerRow.getByTestId('member-role-select')).toHaveCount(0);

  const row = memberRow(page, email);
  await row.getByTestId('member-role-select').click();
  await page.getByRole('option', { name: '管理员' }).click();
  await expect(page.getByRole('dialog')).toContainText(`确定将成员【${email}】的角色改为「管理员」吗？`);
  await confirmIn(page, '确认');
  await expect(page.getByText('成员角色已更新')).toBeVisible();
  await expect(row.getByTestId('member-role-select')).toHaveValue('管理员');

  await row.getByTestId('member-remove').click();
  await confirmIn(page, '确认移除');
  await expect(page.getByText('成员已移除')).toBeVisible();
  await expect(memberRow(page, email)).toHaveCount(0);
  expect((await login(request, email, 'member password')).ok()).toBe(false);
});

test('batch-creates three members, saves the CSV and signs in as one of them', async ({ page, request, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const owner = await registerByApi(request, { email: uniqueEmail('batchowner'), password: PASSWORD });
  await openAs(page, owner, 'team');
  await page.getByTestId('members-batch').click();
  await page.getByTestId('batch-add-row').click();
  await page.getByTestId('batch-add-row').click();
  const names = ['Ann, A.', 'Bo "B"', 'Cy'];
  for (const [index, name] of names.entries()) await page.getByTestId('batch-name').nth(index).fill(name);
  await page.getByTestId('batch-submit').click();
  await expect(page.getByTestId('created-row')).toHaveCount(3);

  const download = page.waitForEvent('download');
  await page.getByTestId('created-download').click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('成员登录信息.csv');
  const text = readFileSync(await file.path(), 'utf8');
  expect(text.startsWith('\uFEFFemail,display_name,password,role\r\n')).toBe(true);
  expect(text.endsWith('\r\n')).toBe(true);
  const lines = text.slice(1).split('\r\n').slice(1, -1);
  expect(lines).toHaveLength(3);
  expect(lines[0]).toContain(',"Ann, A.",');
  expect(lines[1]).toContain(',"Bo ""B""",');
  const [email, , password, role] = lines[2].split(',');
  expect(role).toBe('member');

  await page.getByTestId('created-copy-all').click();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied.split('\n')).toHaveLength(3);
  expect(copied).toContain(`账号：${email}   密码：${password}`);

  // The passwords are shown only here: neither Escape nor a click beside the dialog closes it.
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await expect(page.getByTestId('created-row')).toHaveCount(3);

  await page.getByTestId('created-back').click();
  await expect(page.getByTestId('member-row')).toHaveCount(4);
  await signOutFromMenu(page);
  await signIn(page, { email, password }, false);
});

test('creates, copies and revokes invitations, and a member registers through one', async ({ page, request, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const owner = await registerByApi(request, { email: uniqueEmail('inviteowner'), password: PASSWORD });
  await openAs(page, owner, 'team');
  await page.getByTestId('members-invite').click();
  await expect(page.getByText('暂无邀请记录，生成一条邀请链接发送给成员即可')).toBeVisible();

  await page.getByTestId('invite-create').click();
  await expect(page.getByTestId('invite-code')).toHaveValue(/^[A-Z0-9]{8}$/);
  const kept = await page.getByTestId('invite-code').inputValue();
  await expect(page.getByTestId('invite-url')).toHaveValue(/#\/auth\?invite=/);
  await page.getByTestId('invite-copy-code').click();
  await expect(page.getByText('已复制')).toBeVisible();
  await expect(page.getByTestId('invite-copy-code')).toHaveAttribute('data-copied', 'true');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(kept);
  await expect(page.getByTestId('invite-copy-code')).not.toHaveAttribute('data-copied');

  await page.getByTestId('invite-create').click();
  await expect(page.getByTestId('invite-code')).not.toHaveValue(kept);
  const revoked = await page.getByTestId('invite-code').inputValue();
  const revokedRow = page.getByTestId('invite-row').filter({ hasText: revoked });
  await expect(revokedRow).toContainText('有效');
  await revokedRow.getByTestId('invite-revoke').click();
  const confirm = page.getByRole('dialog').filter({ hasText: '撤销邀请' });
  await expect(confirm).toContainText(`撤销后邀请短码【${revoked}】将立即失效`);
  await confirm.getByRole('button', { name: '撤销', exact: true }).click();
  await expect(page.getByText('邀请已撤销')).toBeVisible();
  await expect(revokedRow).toContainText('已撤销');
  await expect(revokedRow.getByTestId('invite-revoke')).toHaveCount(0);

  const joiner = uniqueEmail('joiner');
  const joined = await request.post('/api/v1/auth/register', {
    data: { email: joiner, password: 'joiner password', display_name: '', company_name: '', invite_code: kept },
  });
  expect(joined.ok()).toBe(true);
  await page.keyboard.press('Escape');
  await page.getByTestId('members-invite').click();
  await expect(page.getByTestId('invite-created')).toHaveCount(0);
  const usedRow = page.getByTestId('invite-row').filter({ hasText: kept });
  await expect(usedRow).toContainText('已使用');
  await expect(usedRow.getByTestId('invite-revoke')).toHaveCount(0);
  await page.reload();
  await expect(memberRow(page, joiner)).toBeVisible();
});

test('the roles tab shows the fallback matrix and the alert while presets cannot be read', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('rolesowner'), password: PASSWORD });
  await openAs(page, owner, 'team');
  await page.route('**/api/v1/team/role-presets', (route) => route.abort('connectionrefused'));
  await page.getByTestId('team-tab-roles').click();
  await expect(page.getByTestId('roles-fallback')).toHaveText('权限矩阵接口暂不可用，当前展示契约预置矩阵。');
  await expect(page.getByRole('img', { name: 'USAGE_VIEW:none' })).toHaveCount(1);
  await expect(page.getByRole('img', { name: 'USAGE_VIEW:member' })).toHaveCount(1);

  await page.unroute('**/api/v1/team/role-presets');
  const asked = page.waitForRequest('**/api/v1/team/role-presets');
  await page.getByTestId('team-tab-members').click();
  await page.getByTestId('team-tab-roles').click();
  await asked;
  await expect(page.getByTestId('roles-fallback')).toHaveCount(0);
  await expect(page.getByRole('img', { name: 'AI_ACCOUNT_USE:member' })).toBeVisible();
});

test('the team tabs are one stop for Tab and follow the arrow keys, Home and End', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('tabsowner'), password: PASSWORD });
  await openAs(page, owner, 'team');
  const tab = (key: string) => page.getByTestId(`team-tab-${key}`);
  await tab('members').focus();
  const steps: [string, string][] = [
    ['ArrowRight', 'groups'],
    ['ArrowRight', 'roles'],
    ['ArrowRight', 'events'],
    ['ArrowRight', 'members'],
    ['ArrowLeft', 'events'],
    ['Home', 'members'],
    ['End', 'events'],
  ];
  for (const [key, selected] of steps) {
    await page.keyboard.press(key);
    await expect(tab(selected)).toBeFocused();
    await expect(tab(selected)).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tabpanel')).toHaveAttribute('aria-labelledby', `team-tab-${selected}`);
  }
  await expect(page.getByRole('tab', { selected: false })).toHaveCount(3);
  for (const key of ['members', 'groups', 'roles']) await expect(tab(key)).toHaveAttribute('tabindex', '-1');
});

const CHINESE = /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/;
const ROLE_TAB_LANGUAGES = [
  { code: 'zh-CN', credentials: 'AI 账号凭据管理', inLanguage: (label: string) => CHINESE.test(label), network: '网络连接：不使用任何代理', title: '团队 - Zemko' },
  { code: 'en', credentials: 'Manage AI account credentials', inLanguage: (label: string) => !CHINESE.test(label), network: 'Network Connection: No Proxy', title: 'Team - Zemko' },
];

for (const { code, credentials, inLanguage, network, title } of ROLE_TAB_LANGUAGES) {
  test(`in ${code} the roles tab names every permission in that language without a source note, as the network status and the title do`, async ({ page, request }) => {
    const owner = await registerByApi(request, { email: uniqueEmail('rolelabels'), password: PASSWORD });
    await page.addInitScript((lang) => window.localStorage.setItem('zemko.lang', lang), code);
    await openAs(page, owner, 'team');
    // The top bar's network status is punctuated for the language too, and the title names the page.
    await expect(page.getByText(network, { exact: true })).toBeVisible();
    await expect(page).toHaveTitle(title);
    await page.getByTestId('team-tab-roles').click();
    const table = page.getByTestId('roles-table');
    await expect(table).toContainText(credentials);
    // Each permission's name, above its code.
    const labels = await table.locator('tbody tr td:first-child p:first-child').allInnerTexts();
    expect(labels.length).toBeGreaterThan(3);
    expect(labels.filter((label) => !inLanguage(label))).toEqual([]);
    await expect(page.getByText(/Source:|来源|wiki\//)).toHaveCount(0);
  });
}

for (const width of [1280, 900]) {
  test(`at ${width} px in English the batch result dialog shows its buttons whole`, async ({ page, request }) => {
    await page.setViewportSize({ width, height: 800 });
    const owner = await registerByApi(request, { email: uniqueEmail('batchwidth'), password: PASSWORD });
    await page.addInitScript(() => window.localStorage.setItem('zemko.lang', 'en'));
    await openAs(page, owner, 'team');
    await page.getByTestId('members-batch').click();
    await page.getByTestId('batch-name').first().fill('Dana with a rather long display name');
    await page.getByTestId('batch-submit').click();
    await expect(page.getByTestId('created-row')).toHaveCount(1);
    await expect(page.getByTestId('created-back')).toHaveText('Back to member list');
    const result = page.getByRole('dialog').filter({ has: page.getByTestId('created-table') });
    const cut = await result.evaluate((dialog) => {
      const frame = dialog.getBoundingClientRect();
      return [...dialog.querySelectorAll('button')]
        .filter((button) => {
          const box = button.getBoundingClientRect();
          const label = button.querySelector('.mantine-Button-label') ?? button;
          const outside = box.left < frame.left || box.right > frame.right || box.right > window.innerWidth;
          const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          return outside || label.scrollWidth > label.clientWidth + 1 || !hit || !button.contains(hit);
        })
        .map((button) => button.textContent);
    });
    expect(cut).toEqual([]);
  });
}

test('in English an admin sees the invitations table on one line a row, owner-only codes included', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('invitewidth'), password: PASSWORD });
  const admin = await joinTeamByApi(request, owner, 'admin');
  await createInvite(request, owner, 'admin');
  await createInvite(request, owner, 'member');
  await page.addInitScript(() => window.localStorage.setItem('zemko.lang', 'en'));
  await openAs(page, admin, 'team');
  await page.getByTestId('members-invite').click();
  const rows = page.getByTestId('invite-row');
  await expect(rows).toHaveCount(3);
  await expect(rows.filter({ hasText: 'Owner only' })).toHaveCount(2);
  const wrapped = await rows.locator('td').evaluateAll((cells) =>
    cells.flatMap((cell) => {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      const broken: string[] = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        if (range.getClientRects().length > 1) broken.push(node.textContent ?? '');
      }
      return broken;
    }),
  );
  expect(wrapped).toEqual([]);
  const table = page.getByRole('dialog').getByRole('table');
  expect(await table.evaluate((element) => element.scrollWidth <= element.parentElement!.clientWidth)).toBe(true);
});

test('an invitation link opens the client at the address the page was reached by', async ({ page, request, baseURL }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('linkowner'), password: PASSWORD, company_name: 'Reached Co' });
  // The service, started without --public-url, writes its links with 127.0.0.1; the page is opened by another name.
  const reached = new URL(baseURL ?? '');
  reached.hostname = 'localhost';
  await page.goto(new URL('/#/auth', reached).href);
  await signIn(page, owner, false);
  await page.goto(new URL('/#/main/team', reached).href);
  await page.getByTestId('members-invite').click();
  await page.getByTestId('invite-create').click();
  const link = await page.getByTestId('invite-url').inputValue();
  expect(link).toMatch(new RegExp(`^${reached.origin}/#/auth\\?invite=[\\w-]+$`));
  await expect(page.getByTestId('invite-link-note')).toHaveCount(0);

  const visitor = await page.context().browser()!.newPage();
  await visitor.goto(link);
  await expect(visitor.getByText('加入 Reached Co 的团队')).toBeVisible();
  await visitor.close();
});

test('a confirmation left open closes on Back, and nothing is done', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('backowner'), password: PASSWORD });
  const email = uniqueEmail('kept');
  await createMemberByApi(request, owner, email);
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  await page.goto('/#/main/team');
  await memberRow(page, email).getByTestId('member-remove').click();
  await expect(page.getByRole('dialog')).toContainText(email);
  await page.goBack();
  await expectRoute(page, '/main');
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(page.getByTestId('account-toolbar')).toBeVisible();
  await page.keyboard.press('Enter');
  await page.goto('/#/main/team');
  await expect(memberRow(page, email)).toBeVisible();
});
