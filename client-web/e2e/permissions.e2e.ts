import { expect, test, type Page } from './recordedTest';
import { expectRoute, joinTeamByApi, registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'owner password 1';

async function openAs(page: Page, account: Account, route: string) {
  await page.goto('/#/auth');
  await signIn(page, account, false);
  await page.goto(`/#/main/${route}`);
  await expectRoute(page, `/main/${route}`);
}

const memberRow = (page: Page, email: string) => page.getByTestId('member-row').filter({ hasText: email });
const sidebarEntry = (page: Page, key: string) => page.locator(`nav [data-entry="${key}"]`);

async function team(page: Page) {
  const owner = await registerByApi(page.request, { email: uniqueEmail('permowner'), password: PASSWORD });
  const admin = await joinTeamByApi(page.request, owner, 'admin');
  const otherAdmin = await joinTeamByApi(page.request, owner, 'admin', 'otheradmin');
  const member = await joinTeamByApi(page.request, owner, 'member');
  return { owner, admin, otherAdmin, member };
}

async function inviteRoles(page: Page): Promise<string[]> {
  await page.getByTestId('members-invite').click();
  await page.getByTestId('invite-role').click();
  const names = await page.getByRole('option').allTextContents();
  await page.keyboard.press('Escape');
  return names;
}

test('the owner changes roles and acts on admins and members, but not on its own row', async ({ page }) => {
  const { owner, admin, member } = await team(page);
  await openAs(page, owner, 'team');
  await expect(memberRow(page, owner.email).getByRole('button')).toHaveCount(0);
  for (const email of [admin.email, member.email]) {
    await expect(memberRow(page, email).getByTestId('member-role-select')).toBeVisible();
    await expect(memberRow(page, email).getByTestId('member-status-toggle')).toBeVisible();
    await expect(memberRow(page, email).getByTestId('member-remove')).toBeVisible();
  }
  expect(await inviteRoles(page)).toEqual(['管理员', '成员']);
  await page.goto('/#/main/accountsetting');
  await expect(page.getByTestId('delete-account')).toBeVisible();
});

test('an admin changes no role, leaves admins and its own row alone, and invites members only', async ({ page }) => {
  const { owner, admin, otherAdmin, member } = await team(page);
  await openAs(page, admin, 'team');
  await expect(memberRow(page, member.email).getByTestId('member-status-toggle')).toBeVisible();
  await expect(memberRow(page, member.email).getByTestId('member-remove')).toBeVisible();
  await expect(page.getByTestId('member-role-select')).toHaveCount(0);
  for (const email of [owner.email, admin.email, otherAdmin.email]) {
    await expect(memberRow(page, email)).toBeVisible();
    await expect(memberRow(page, email).getByRole('button')).toHaveCount(0);
  }
  expect(await inviteRoles(page)).toEqual(['成员']);
  await page.goto('/#/main/accountsetting');
  await expect(page.getByTestId('account-email')).toHaveText(admin.email);
  await expect(page.getByTestId('delete-account')).toHaveCount(0);
});

test('a member is offered only what it may do, and is told so', async ({ page }) => {
  const { member } = await team(page);
  await openAs(page, member, 'team');
  await expect(page.getByTestId('member-scope')).toContainText('你是团队成员');
  await expect(page.getByRole('tab')).toHaveText(['角色管理']);
  await expect(page.getByTestId('roles-table')).toBeVisible();
  await expect(sidebarEntry(page, 'team')).toBeVisible();
  await expect(sidebarEntry(page, 'sub_users')).toHaveCount(0);
  await expect(sidebarEntry(page, 'codex_usage')).toBeVisible();

  await page.goto('/#/main');
  await expect(page.getByTestId('first-use')).toContainText('还没有分配给你的 AI 账号');
  await expect(page.getByTestId('add-account')).toHaveCount(0);
  await expect(page.getByRole('button', { name: '导入自有账号' })).toHaveCount(0);
  // The team's room for accounts is no count of the member's own.
  await expect(page.getByTestId('capacity')).toHaveCount(0);

  await page.goto('/#/main/sub-users');
  await expect(page.getByTestId('member-scope')).toBeVisible();
  await expect(page.getByTestId('sub-users-create')).toHaveCount(0);
  await expect(page.getByTestId('member-row')).toHaveCount(0);

  await page.goto('/#/main/accountsetting');
  await expect(page.getByTestId('account-email')).toHaveText(member.email);
  await expect(page.getByTestId('delete-account')).toHaveCount(0);
});

test('when what the user may do cannot be read, every control is shown and the service still refuses', async ({ page }) => {
  const { member } = await team(page);
  await page.route('**/api/v1/me/permissions', (route) => route.fulfill({ status: 503, json: { error: 'service_unavailable' } }));
  await openAs(page, member, 'team');
  await expect(page.getByRole('tab')).toHaveCount(4);
  await expect(page.getByTestId('member-scope')).toHaveCount(0);
  await expect(sidebarEntry(page, 'sub_users')).toBeVisible();
  await expect(page.getByTestId('members-batch')).toBeVisible();
  await expect(page.getByTestId('member-table-empty')).toHaveText('列表加载失败，请点击刷新重试');
});
