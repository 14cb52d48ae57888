import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'accounts pass 1';

const bearer = (owner: Account) => ({ Authorization: `Bearer ${owner.token}` });

async function createByApi(request: APIRequestContext, owner: Account, name: string) {
  const answer = await request.post('/api/v1/ai-accounts', {
    headers: bearer(owner),
    data: {
      name,
      account: `${name.toLowerCase().replace(/\s+/g, '-')}@ai.test`,
      aiType: 'claude',
      platform: null,
      accountType: 'SELF_BUILT',
      usageScope: 'LOCAL',
      supportedDevTools: [],
      autoRenew: false,
    },
  });
  expect(answer.ok()).toBe(true);
  return ((await answer.json()) as { aiAccount: { id: number; revision: number } }).aiAccount;
}

async function openList(page: Page, request: APIRequestContext) {
  const owner = await registerByApi(request, { email: uniqueEmail('ai'), password: PASSWORD });
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  return owner;
}

const row = (page: Page, name: string) => page.getByTestId('account-row').filter({ hasText: name });
const filterTab = (page: Page, label: RegExp) => page.getByTestId('filter-tabs').getByText(label);

async function rowMenu(page: Page, name: string, item: string) {
  await row(page, name).getByTestId('row-more').click();
  await page.getByRole('menuitem', { name: item }).click();
}

test('first use shows the panel; the active filter shows the zero row', async ({ page, request }) => {
  await openList(page, request);
  await expect(page.getByTestId('first-use')).toBeVisible();
  await filterTab(page, /^正常/).click();
  await expect(page.getByTestId('zero-row')).toHaveText('正常 · 0');
  await expect(page.getByTestId('first-use')).toHaveCount(0);
});

test('add, edit, and a revision conflict made by a second session', async ({ page, request }) => {
  const owner = await openList(page, request);
  await page.getByTestId('add-account').click();
  const dialog = page.getByRole('dialog');
  await dialog.getByTestId('ai-account-name').fill('  Work Codex ');
  await dialog.getByTestId('ai-account-account').fill('work@ai.test');
  await dialog.getByTestId('ai-account-ai-type').click();
  await page.getByRole('option', { name: 'codex' }).click();
  await dialog.getByTestId('ai-account-save').click();
  await expect(page.getByText('自有账号添加成功')).toBeVisible();
  await expect(row(page, 'Work Codex')).toContainText('work@ai.test');
  await expect(page.getByTestId('capacity')).toHaveText('自有账号1/1000');

  await rowMenu(page, 'Work Codex', '编辑');
  await dialog.getByTestId('ai-account-name').fill('Work Codex 2');
  await dialog.getByTestId('ai-account-save').click();
  await expect(page.getByText('自有账号编辑成功')).toBeVisible();
  await expect(row(page, 'Work Codex 2')).toBeVisible();

  // A second session saves while this one has the dialog open.
  await rowMenu(page, 'Work Codex 2', '编辑');
  const listed = await request.get('/api/v1/ai-accounts?page=1&size=20', { headers: bearer(owner) });
  const record = ((await listed.json()) as { items: Record<string, unknown>[] }).items[0];
  const other = await request.put(`/api/v1/ai-accounts/${String(record.id)}`, {
    headers: bearer(owner),
    data: {
      name: 'Changed elsewhere',
      account: record.account,
      aiType: record.aiType,
      platform: record.platform,
      accountType: record.accountType,
      usageScope: record.usageScope,
      supportedDevTools: record.supportedDevTools,
      autoRenew: record.autoRenew,
      expectedRevision: record.revision,
    },
  });
  expect(other.ok()).toBe(true);
  await dialog.getByTestId('ai-account-name').fill('Mine');
  await dialog.getByTestId('ai-account-save').click();
  await expect(page.getByText('数据已被他人修改，请刷新后重试')).toBeVisible();
  await expect(dialog.getByTestId('ai-account-name')).toHaveValue('Mine');
});

test('pin, unpin and launch', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('pin'), password: PASSWORD });
  await createByApi(request, owner, 'Claude One');
  await page.goto('/#/auth');
  await signIn(page, owner, false);

  await rowMenu(page, 'Claude One', '置顶账号');
  await expect(page.getByText('账号已置顶')).toBeVisible();
  await expect(row(page, 'Claude One').getByText('已置顶')).toBeVisible();
  await rowMenu(page, 'Claude One', '取消置顶');
  await expect(page.getByText('已取消账号置顶')).toBeVisible();
  await expect(row(page, 'Claude One').getByText('已置顶')).toHaveCount(0);

  await expect(row(page, 'Claude One').getByTestId('last-launched')).toHaveText('-');
  await row(page, 'Claude One').getByRole('button', { name: '启动', exact: true }).click();
  // A browser cannot start an app: the launch panel says what did happen.
  await expect(page.getByRole('dialog').getByTestId('launch-recorded')).toHaveText('已记录启动。浏览器无法打开应用，请在桌面客户端中启动。');
  await expect(page.getByText('Claude APP 已启动')).toHaveCount(0);
  await expect(row(page, 'Claude One').getByTestId('last-launched')).not.toHaveText('-');
});

test('move to the bin, restore, and delete for good', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('bin'), password: PASSWORD });
  await createByApi(request, owner, 'Binned');
  await page.goto('/#/auth');
  await signIn(page, owner, false);

  await rowMenu(page, 'Binned', '删除');
  await page.getByRole('dialog').getByRole('button', { name: '确认删除' }).click();
  await expect(page.getByText('AI 账号已删除')).toBeVisible();
  await expect(filterTab(page, /^回收站/)).toHaveText('回收站 1');
  await expect(row(page, 'Binned')).toHaveCount(0);

  await filterTab(page, /^回收站/).click();
  await row(page, 'Binned').getByRole('button', { name: '恢复' }).click();
  await expect(page.getByText('AI 账号已恢复')).toBeVisible();
  await expect(page.getByTestId('zero-row')).toHaveText('回收站 · 0');

  await filterTab(page, /^全部/).click();
  await rowMenu(page, 'Binned', '删除');
  await page.getByRole('dialog').getByRole('button', { name: '确认删除' }).click();
  await filterTab(page, /^回收站/).click();
  await row(page, 'Binned').getByRole('button', { name: '彻底删除' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '彻底删除' }).click();
  await expect(page.getByText('AI 账号已彻底删除')).toBeVisible();
  await expect(page.getByTestId('zero-row')).toHaveText('回收站 · 0');
  await expect(filterTab(page, /^全部/)).toHaveText('全部 0');
});

test('counts and pager with 21 accounts', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('pages'), password: PASSWORD });
  for (let i = 1; i <= 21; i += 1) await createByApi(request, owner, `Bulk ${String(i).padStart(2, '0')}`);
  await page.goto('/#/auth');
  await signIn(page, owner, false);

  await expect(filterTab(page, /^全部/)).toHaveText('全部 21');
  await expect(page.getByTestId('account-row')).toHaveCount(20);
  await expect(page.getByTestId('pager')).toContainText('共 21 个账号');
  await page.getByTestId('pager').getByRole('button', { name: '2' }).click();
  await expect(page.getByTestId('account-row')).toHaveCount(1);
  await expect(page.getByTestId('capacity')).toHaveText('自有账号21/1000');
});

test('a late answer for the all list does not land on the bin tab', async ({ page, request }) => {
  const allList = /\/api\/v1\/ai-accounts\?page=1&size=20$/;
  let release = () => undefined as void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(allList, async (route) => {
    await held;
    await route.continue();
  });
  const owner = await registerByApi(request, { email: uniqueEmail('late'), password: PASSWORD });
  await createByApi(request, owner, 'Late Alpha');
  await page.goto('/#/auth');
  await signIn(page, owner, false);

  await filterTab(page, /^回收站/).click();
  await expect(page.getByTestId('zero-row')).toHaveText('回收站 · 0');
  const late = page.waitForResponse(allList);
  release();
  await late;
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await expect(page.getByTestId('zero-row')).toHaveText('回收站 · 0');
  await expect(page.getByTestId('account-row')).toHaveCount(0);
});
