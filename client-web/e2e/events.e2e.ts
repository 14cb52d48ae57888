import { expect, test, type APIRequestContext } from './recordedTest';
import { joinTeamByApi, registerByApi, signIn, uniqueEmail, type Account } from './support';

const bearer = (account: Account) => ({ Authorization: `Bearer ${account.token}` });

/** A team where the owner shares "Production key" with a member: the events the tab shows. */
async function teamWithHistory(request: APIRequestContext) {
  const owner = await registerByApi(request, { email: uniqueEmail('events'), password: 'events pass 1', display_name: 'Alice' });
  const member = await joinTeamByApi(request, owner, 'member', 'bob');
  await request.put('/api/v1/account/name', { headers: bearer(member), data: { display_name: 'Bob' } });
  const created = await request.post('/api/v1/ai-accounts', {
    headers: bearer(owner),
    data: { name: 'Production key', account: 'prod@provider.example', aiType: 'codex', platform: null, accountType: 'SELF_BUILT', usageScope: 'CLOUD_SYNC', supportedDevTools: [], autoRenew: false },
  });
  expect(created.status()).toBe(201);
  const account = ((await created.json()) as { aiAccount: { id: number } }).aiAccount;
  const bound = await request.post('/api/v1/user-ai-account-binds', { headers: bearer(owner), data: { aiAccountId: account.id, userId: member.user.id } });
  expect(bound.status()).toBe(201);
  const pinned = await request.post(`/api/v1/ai-accounts/${account.id}/pin`, { headers: bearer(owner), data: { pinned: true } });
  expect(pinned.ok()).toBe(true);
  return { owner, member };
}

test('the events tab tells who did what in both languages, narrows and exports', async ({ page, request }, testInfo) => {
  const { owner, member } = await teamWithHistory(request);
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  const texts = [
    { language: 'en', tab: 'Events', granted: 'Alice granted Bob access to Production key', pinned: 'Alice pinned Production key', newest: 'Alice signed in' },
    { language: 'zh-CN', tab: '事件日志', granted: 'Alice 授权 Bob 使用 Production key', pinned: 'Alice 置顶了 Production key', newest: 'Alice 登录了' },
  ];
  for (const { language, tab, granted, pinned, newest } of texts) {
    await page.evaluate((code) => window.localStorage.setItem('zemko.lang', code), language);
    await page.goto('/#/main/team');
    await page.reload();
    await page.getByRole('tab', { name: tab }).click();
    const sentences = page.getByTestId('event-sentence');
    await expect(sentences.filter({ hasText: granted })).toHaveCount(1);
    await expect(sentences.filter({ hasText: pinned })).toHaveCount(1);
    // Newest first: the sign-in of this browser.
    await expect(sentences.first()).toHaveText(newest);
    await page.screenshot({ path: testInfo.outputPath(`events-${language}.png`) });
  }

  // Only the events about the account, then only the owner's of those.
  await page.getByTestId('event-row').filter({ hasText: 'Alice 置顶了' }).getByRole('button', { name: /Production key/ }).click();
  await expect(page.getByTestId('events-target-filter')).toBeVisible();
  await expect(page.getByTestId('event-row')).toHaveCount(3);
  await page.getByTestId('events-action').click();
  await page.getByRole('option', { name: '授权使用' }).click();
  await expect(page.getByTestId('event-row')).toHaveCount(1);
  await expect(page.getByTestId('event-sentence')).toHaveText('Alice 授权 Bob 使用 Production key');

  const download = page.waitForEvent('download');
  await page.getByTestId('events-export-csv').click();
  const file = await download;
  expect(file.suggestedFilename()).toMatch(/^events-.*\.csv$/);
  const csv = await (await import('node:fs/promises')).readFile(await file.path(), 'utf8');
  expect(csv).toContain('"access_granted"');
  expect(csv).not.toContain('"ai_account_created"');

  // A member is not offered the tab, and the service refuses the list.
  await page.getByTestId('events-target-filter').getByRole('button').click();
  const refused = await request.get('/api/v1/team/events', { headers: bearer(member) });
  expect(refused.status()).toBe(403);
  await page.evaluate(() => window.localStorage.clear());
  await page.goto('/#/auth');
  await signIn(page, { email: member.email, password: 'joined password' }, false);
  await page.goto('/#/main/team');
  await expect(page.getByRole('tab', { name: '角色管理' })).toBeVisible();
  await expect(page.getByRole('tab', { name: '事件日志' })).toHaveCount(0);
});
