import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'groups pass 1';

const bearer = (owner: Account) => ({ Authorization: `Bearer ${owner.token}` });

async function openGroups(page: Page, owner: Account) {
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  await page.goto('/#/main/team');
  await page.getByTestId('team-tab-groups').click();
  await expect(page.getByTestId('groups-tab')).toBeVisible();
}

async function createByApi(request: APIRequestContext, owner: Account, name: string) {
  const answer = await request.post('/api/v1/ai-account-groups', { headers: bearer(owner), data: { name } });
  expect(answer.ok()).toBe(true);
  return ((await answer.json()) as { group: { id: number; revision: number } }).group;
}

const groupRow = (page: Page, name: string) => page.getByTestId('group-row').filter({ hasText: name });

test('create, rename, conflict and delete a group', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('grp'), password: PASSWORD });
  await openGroups(page, owner);
  await expect(page.getByTestId('group-message')).toHaveText('暂无分组');

  const dialog = page.getByRole('dialog');
  await page.getByTestId('create-group').click();
  await dialog.getByTestId('group-name').fill('  Research  ');
  await dialog.getByTestId('group-save').click();
  await expect(page.getByText('分组创建成功')).toBeVisible();
  await expect(groupRow(page, 'Research')).toContainText('0 个账号');

  await page.getByTestId('create-group').click();
  await dialog.getByTestId('group-name').fill('Research');
  await dialog.getByTestId('group-save').click();
  await expect(page.getByText('分组名称已存在')).toBeVisible();
  await dialog.getByRole('button', { name: '取消' }).click();

  await groupRow(page, 'Research').getByRole('button', { name: '编辑' }).click();
  await dialog.getByTestId('group-name').fill('Research Lab');
  await dialog.getByTestId('group-save').click();
  await expect(page.getByText('分组修改成功')).toBeVisible();
  await expect(groupRow(page, 'Research Lab')).toBeVisible();

  // Someone else renames the group while this dialog is open.
  await groupRow(page, 'Research Lab').getByRole('button', { name: '编辑' }).click();
  const listed = await request.get('/api/v1/ai-account-groups?page=1&size=20', { headers: bearer(owner) });
  const group = ((await listed.json()) as { items: { id: number; revision: number }[] }).items[0];
  const other = await request.put(`/api/v1/ai-account-groups/${group.id}`, {
    headers: bearer(owner),
    data: { name: 'Elsewhere', expectedRevision: group.revision },
  });
  expect(other.ok()).toBe(true);
  await dialog.getByTestId('group-name').fill('Mine');
  await dialog.getByTestId('group-save').click();
  await expect(page.getByText('数据已被他人修改，请刷新后重试')).toBeVisible();
  await expect(dialog).toBeVisible();
  await dialog.getByRole('button', { name: '取消' }).click();

  await page.getByRole('button', { name: '刷新' }).click();
  await groupRow(page, 'Elsewhere').getByRole('button', { name: '更多操作' }).click();
  await page.getByRole('menuitem', { name: '删除' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '确认' }).click();
  await expect(page.getByText('分组删除成功')).toBeVisible();
  await expect(page.getByTestId('group-message')).toHaveText('暂无分组');
});

test('the filter searches only the page shown across 25 groups', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('grp25'), password: PASSWORD });
  for (let i = 1; i <= 25; i += 1) await createByApi(request, owner, `team-${String(i).padStart(2, '0')}`);
  await openGroups(page, owner);

  await expect(page.getByTestId('group-pager')).toContainText('共 25 条');
  await expect(page.getByTestId('group-row')).toHaveCount(20);
  const firstPage = await page.getByTestId('group-row').locator('td:first-child').allTextContents();
  const missing = Array.from({ length: 25 }, (_, i) => `team-${String(i + 1).padStart(2, '0')}`).find((n) => !firstPage.includes(n));
  await page.getByTestId('group-search').fill((missing ?? '').toUpperCase());
  await expect(page.getByTestId('group-message')).toHaveText('未找到匹配的分组');
  await page.getByTestId('group-search').fill(firstPage[0].toUpperCase());
  await expect(page.getByTestId('group-row')).toHaveCount(1);
  await page.getByRole('button', { name: '清空搜索' }).click();
  await expect(page.getByTestId('group-row')).toHaveCount(20);
  await expect(page.getByTestId('group-pager')).toContainText('共 25 条');
});
