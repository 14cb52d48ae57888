import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import { expectRoute, registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'usage password 1';
// How the desktop side hands its usage records to the service, at most 500 a call.
const REPORT_PATH = '/api/v1/usage/records';
const REPORT_BATCH = 500;

async function openUsage(page: Page, account: Account) {
  await page.goto('/#/auth');
  await signIn(page, account, false);
  await page.goto('/#/main/codex-usage');
  await expectRoute(page, '/main/codex-usage');
}

async function reportUsage(request: APIRequestContext, account: Account, count: number, model: string) {
  const now = Math.floor(Date.now() / 1000);
  const records = Array.from({ length: count }, (_, i) => ({
    occurredAt: now - 60 - i,
    model,
    tokens: { input: 1000 + i, cached: 1, cacheWrite: 2, output: 3, reasoning: 4 },
  }));
  for (let start = 0; start < records.length; start += REPORT_BATCH) {
    const batch = records.slice(start, start + REPORT_BATCH);
    const answer = await request.post(REPORT_PATH, {
      data: { records: batch },
      headers: { Authorization: `Bearer ${account.token}` },
    });
    expect(answer.status()).toBe(201);
  }
}

const setDate = (page: Page, testId: string, value: string) => page.getByTestId(testId).fill(value);

test('span errors appear under their fields and nothing is sent', async ({ page, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('span'), password: PASSWORD });
  await openUsage(page, account);
  await expect(page.getByTestId('usage-footer')).toBeVisible();
  const sent: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/v1/usage/')) sent.push(r.url());
  });
  const cases = [
    { from: '2024-01-01', to: '2024-04-02', message: '查询范围最长 92 天，请缩短时间范围' },
    { from: '2024-03-10', to: '2024-03-09', message: '开始日期不能晚于结束日期' },
    { from: '', to: '2024-03-09', message: '请选择开始日期' },
  ];
  for (const { from, to, message } of cases) {
    await setDate(page, 'usage-from', from);
    await setDate(page, 'usage-to', to);
    await page.getByTestId('usage-query').click();
    await expect(page.getByText(message)).toBeVisible();
  }
  expect(sent).toEqual([]);
});

test('reported records show in the cards and the table, at most 500 rows with the full total', async ({ page, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('usage'), password: PASSWORD });
  await reportUsage(request, account, 510, 'model-a');
  await openUsage(page, account);
  await expect(page.getByTestId('usage-footer')).toHaveText('共 510 条，最多显示 500 条');
  await expect(page.getByTestId('usage-row')).toHaveCount(500);
  await expect(page.getByTestId('usage-row').first()).toContainText(account.email);
  await expect(page.getByTestId('usage-card-value').last()).toHaveText('510');
  const day = await page.getByTestId('usage-to').inputValue();
  await setDate(page, 'usage-from', day);
  const again = page.waitForRequest('**/api/v1/usage/summary?**');
  await page.getByTestId('usage-query').click();
  await again;
  await expect(page.getByTestId('usage-footer')).toContainText('510');
});
