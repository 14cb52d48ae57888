import type { APIRequestContext, Locator, Page } from '@playwright/test';
import { look, shown } from './axe';
import { LANGUAGES, signInAs, text, type Language } from './languages';
import { expect, test } from './recordedTest';
import { joinTeamByApi, registerByApi, uniqueEmail, type Account } from './support';

const PASSWORD = 'budget password 1';
const KINDS = ['input', 'cached', 'cacheWrite', 'output', 'reasoning'] as const;

interface Sums {
  tokens: Partial<Record<(typeof KINDS)[number], number>>;
  count: number;
}
interface TeamSums extends Sums {
  byMember: (Sums & { userId: number })[];
  byAiAccount: (Sums & { aiAccountId: number | null })[];
  byModel: (Sums & { model: string })[];
}
interface Budget {
  month: string;
  monthlyTokens: number | null;
  used: number;
  remaining: number | null;
}

const bearer = (account: Account) => ({ Authorization: `Bearer ${account.token}` });

async function call(request: APIRequestContext, account: Account, method: 'get' | 'post', path: string, data?: unknown) {
  const answer = await request[method](path, { headers: bearer(account), data });
  expect(answer.ok(), `${path}: ${await answer.text()}`).toBe(true);
  return (await answer.json()) as Record<string, unknown>;
}

/** An owner, an admin and a member, one local AI account bound to the member, and usage of both. */
async function usageTeam(request: APIRequestContext) {
  const owner = await registerByApi(request, { email: uniqueEmail('budgetowner'), password: PASSWORD, company_name: 'Budget Co' });
  const admin = await joinTeamByApi(request, owner, 'admin', 'budgetadmin');
  const member = await joinTeamByApi(request, owner, 'member', 'budgetmember');
  const created = await call(request, owner, 'post', '/api/v1/ai-accounts', {
    name: 'Budget Codex',
    account: 'budget-codex@ai.test',
    aiType: 'codex',
    platform: null,
    accountType: 'SELF_BUILT',
    usageScope: 'LOCAL',
    supportedDevTools: [],
    autoRenew: false,
  });
  const accountId = (created.aiAccount as { id: number }).id;
  await call(request, owner, 'post', '/api/v1/user-ai-account-binds', { aiAccountId: accountId, userId: member.user.id });
  const now = Math.floor(Date.now() / 1000);
  const record = (i: number, model: string, aiAccountId: number | null) => ({
    occurredAt: now - 120 - i,
    model,
    aiAccountId,
    tokens: { input: 100 * (i + 1), cached: i, cacheWrite: 2, output: 30 + i, reasoning: 5 },
  });
  await call(request, member, 'post', '/api/v1/usage/records', { records: [0, 1, 2].map((i) => record(i, 'model-a', accountId)) });
  await call(request, admin, 'post', '/api/v1/usage/records', { records: [3, 4].map((i) => record(i, 'model-b', null)) });
  return { owner, admin, member, accountId };
}

/** The browser's own digit grouping, as the page uses it. */
const grouped = (page: Page, value: number) => page.evaluate((n) => n.toLocaleString(), value);

async function usageLine(page: Page, language: Language, budget: Budget) {
  return text(language, 'budget.usage_line', {
    month: budget.month,
    used: await grouped(page, budget.used),
    remaining: await grouped(page, budget.remaining ?? 0),
    budget: await grouped(page, budget.monthlyTokens ?? 0),
  });
}

async function saveBudget(form: Locator, value: string) {
  await form.getByTestId('budget-input').fill(value);
  await form.getByTestId('budget-save').click();
}

/** A table's rows as the page shows them: name, records, then each kind of tokens. */
const tableRows = (table: Locator) =>
  table.getByTestId('team-usage-row').evaluateAll((rows) => rows.map((row) => Array.from(row.querySelectorAll('td'), (cell) => cell.textContent ?? '')));

async function expectedRows(page: Page, sums: Sums[], names: string[]) {
  const rows: string[][] = [];
  for (const [index, sum] of sums.entries()) {
    const figures = [sum.count, ...KINDS.map((kind) => sum.tokens[kind] ?? 0)];
    rows.push([names[index], ...(await Promise.all(figures.map((n) => grouped(page, n))))]);
  }
  return rows;
}

for (const language of LANGUAGES) {
  test(`owner sets an account and a member budget and sees used and remaining (${language})`, async ({ page, request }, testInfo) => {
    const { owner, member, accountId } = await usageTeam(request);
    const found: string[] = [];
    await page.goto('/#/auth');
    await signInAs(page, owner, language);

    const row = page.getByTestId('account-row').filter({ hasText: 'Budget Codex' });
    await row.getByTestId('row-more').click();
    await page.getByRole('menuitem', { name: text(language, 'ai.home.btn_edit') }).click();
    const editor = page.getByRole('dialog').last();
    await shown(editor);
    const accountForm = editor.getByTestId('ai-account-budget');
    await saveBudget(accountForm, '50000');
    await expect(page.getByText(text(language, 'budget.notif_saved')).last()).toBeVisible();
    const accountBudget = (await call(request, owner, 'get', `/api/v1/ai-accounts/${accountId}/budget`)).budget as Budget;
    expect(accountBudget.monthlyTokens).toBe(50000);
    await expect(accountForm.getByTestId('budget-usage')).toHaveText(await usageLine(page, language, accountBudget));
    await accountForm.scrollIntoViewIfNeeded();
    await look(page, testInfo, found, `account-budget-${language}`);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);

    await page.goto('/#/main/team');
    const memberRow = page.getByTestId('member-row').filter({ hasText: member.email });
    await memberRow.getByTestId('member-budget-set').click();
    const budgetDialog = page.getByRole('dialog', { name: text(language, 'budget.dialog_title', { name: member.email }) });
    await shown(budgetDialog);
    await saveBudget(budgetDialog, '12345');
    await expect(page.getByText(text(language, 'budget.notif_saved')).last()).toBeVisible();
    const memberBudget = (await call(request, owner, 'get', `/api/v1/sub-users/${member.user.id}/budget`)).budget as Budget;
    expect(memberBudget).toMatchObject({ monthlyTokens: 12345, remaining: 12345 - memberBudget.used });
    await expect(budgetDialog.getByTestId('budget-usage')).toHaveText(await usageLine(page, language, memberBudget));
    await look(page, testInfo, found, `member-budget-${language}`);
    await page.keyboard.press('Escape');
    await expect(memberRow.getByTestId('member-budget')).toHaveText(
      text(language, 'budget.remaining_short', { remaining: await grouped(page, memberBudget.remaining ?? 0), budget: await grouped(page, 12345) }),
    );
    await expect(page.getByTestId('member-row').filter({ hasText: owner.email }).getByTestId('member-budget-set')).toHaveCount(0);
    expect(found).toEqual([]);
  });

  test(`the team view's figures are the service's sums; a member sees its own usage and budget only (${language})`, async ({ page, request }, testInfo) => {
    const { owner, admin, member, accountId } = await usageTeam(request);
    const found: string[] = [];
    await page.goto('/#/auth');
    await signInAs(page, admin, language);
    await page.goto('/#/main/codex-usage');
    const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/v1/usage/team');
    await page.getByRole('tab', { name: text(language, 'team_usage.view_team') }).click();
    const teamQuery = new URL((await asked).url());
    await expect(page.getByTestId('team-usage')).toBeVisible();
    const offset = await page.evaluate((from) => -new Date(Number(from) * 1000).getTimezoneOffset(), teamQuery.searchParams.get('from'));
    expect(teamQuery.searchParams.get('utcOffset')).toBe(String(offset));

    const sums = (await call(request, owner, 'get', teamQuery.pathname + teamQuery.search)) as unknown as TeamSums;
    // The service adds up what was reported: three records of the member's, two of the admin's.
    expect(sums.byMember.map(({ userId, count }) => [userId, count])).toEqual([[admin.user.id, 2], [member.user.id, 3]].sort((a, b) => a[0] - b[0]));
    expect(sums.tokens.input).toBe(100 + 200 + 300 + 400 + 500);
    const names = new Map([[admin.user.id, admin.email], [member.user.id, member.email]]);
    await expect.poll(() => tableRows(page.getByTestId('team-usage-members'))).toEqual(
      await expectedRows(page, sums.byMember, sums.byMember.map((m) => names.get(m.userId) ?? '')),
    );
    const accountName = (id: number | null) => (id === accountId ? 'Budget Codex' : text(language, 'team_usage.no_account'));
    expect(await tableRows(page.getByTestId('team-usage-accounts'))).toEqual(await expectedRows(page, sums.byAiAccount, sums.byAiAccount.map((a) => accountName(a.aiAccountId))));
    expect(await tableRows(page.getByTestId('team-usage-models'))).toEqual(await expectedRows(page, sums.byModel, sums.byModel.map((m) => m.model)));
    // A bar for each day of the span; only today's, the one with records, has a height.
    const chart = page.getByTestId('team-usage-chart');
    await expect(chart.locator('.recharts-bar-rectangle path').first()).toBeVisible();
    await expect(chart.locator('.recharts-xAxis')).toContainText(await page.getByTestId('usage-to').inputValue());
    await look(page, testInfo, found, `team-usage-${language}`);

    const put = await request.put(`/api/v1/sub-users/${member.user.id}/budget`, { headers: bearer(owner), data: { monthlyTokens: 7000 } });
    expect(put.ok()).toBe(true);
    await signInAs(page, member, language);
    await page.goto('/#/main/codex-usage');
    await expect(page.getByTestId('usage-row')).toHaveCount(3);
    await expect(page.getByRole('tab')).toHaveCount(0);
    const own = (await call(request, member, 'get', `/api/v1/sub-users/${member.user.id}/budget`)).budget as Budget;
    await expect(page.getByTestId('usage-budget-value')).toHaveText(
      text(language, 'team_usage.remaining_value', { remaining: await grouped(page, own.remaining ?? 0), budget: await grouped(page, 7000) }),
    );
    const refused = await request.get(teamQuery.pathname + teamQuery.search, { headers: bearer(member) });
    expect(refused.status()).toBe(403);
    await look(page, testInfo, found, `member-usage-${language}`);
    expect(found).toEqual([]);
  });
}
