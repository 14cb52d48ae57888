import type { UsageReportRecord } from '../api/usage';
import { SpoolStandIn, spooledRecords } from '../shell/tests/spoolStandIn';
import { expect, test, type APIRequestContext, type BrowserContext, type Page } from './recordedTest';
import { expectRoute, registerByApi, signIn, uniqueEmail, type Account } from './support';

// The host is the edge here: its spool is an in-memory stand-in shared by the test's pages, and
// the records it hands over go to the real service.
const PASSWORD = 'upload password 1';
const REPORT_PATH = '/api/v1/usage/records';
const KINDS = ['input', 'cached', 'cacheWrite', 'output', 'reasoning'] as const;

declare global {
  interface Window {
    standInHost?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  }
}

async function bridgeTo(context: BrowserContext, spool: SpoolStandIn): Promise<void> {
  await context.exposeFunction('standInHost', (command: string, args: Record<string, unknown>) => spool.invoke(command, args));
  await context.addInitScript(() => {
    window.__ZEMKO__ = { invoke: (command, args) => window.standInHost!(command, args ?? {}) };
  });
}

function totalsOf(records: UsageReportRecord[]) {
  const tokens = Object.fromEntries(KINDS.map((kind) => [kind, records.reduce((sum, r) => sum + (r.tokens[kind] ?? 0), 0)]));
  return { tokens, count: records.length };
}

async function summaryOf(request: APIRequestContext, account: Account) {
  const now = Math.floor(Date.now() / 1000);
  const answer = await request.get(`/api/v1/usage/summary?from=${now - 86_400}&to=${now + 60}`, {
    headers: { Authorization: `Bearer ${account.token}` },
  });
  expect(answer.status()).toBe(200);
  return answer.json();
}

/** The Idempotency-Key of every report the page sends, in order. */
function reportKeys(page: Page): string[] {
  const keys: string[] = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith(REPORT_PATH)) keys.push(r.headers()['idempotency-key'] ?? '');
  });
  return keys;
}

test('records handed over by the host reach the service exactly once, through a lost report and a lost acknowledgement', async ({
  page,
  context,
  request,
}) => {
  const account = await registerByApi(request, { email: uniqueEmail('upload'), password: PASSWORD });
  const user = String(account.user.id);
  const records = spooledRecords(1100);
  const spool = new SpoolStandIn();
  spool.add(user, records);
  spool.add('someone-else', spooledRecords(5, 'not-this-user'));
  // The second acknowledgement is lost: that batch is taken and sent again.
  let acknowledgements = 0;
  spool.fail.usage_acknowledge_batch = () => (++acknowledgements === 2 ? new Error('unknown usage batch') : undefined);
  await bridgeTo(context, spool);
  const keys = reportKeys(page);

  // The first report is lost on the way, after the usage page has shown what the service had.
  let usagePageShown!: () => void;
  const shown = new Promise<void>((resolve) => (usagePageShown = resolve));
  let lost = false;
  await page.route(`**${REPORT_PATH}`, async (route) => {
    if (route.request().method() !== 'POST' || lost) return route.fallback();
    lost = true;
    await shown;
    return route.abort('connectionreset');
  });

  await page.goto('/#/auth');
  await signIn(page, account, false);
  await page.goto('/#/main/codex-usage');
  await expectRoute(page, '/main/codex-usage');
  await expect(page.getByTestId('usage-footer')).toHaveText('共 0 条，最多显示 500 条');
  usagePageShown();

  // The page loads again after each accepted batch; nobody presses Query.
  await expect(page.getByTestId('usage-footer')).toHaveText('共 1100 条，最多显示 500 条', { timeout: 30_000 });
  await expect.poll(() => spool.pending(user).length).toBe(0);
  expect(await summaryOf(request, account)).toEqual(totalsOf(records));
  expect(spool.pending('someone-else')).toHaveLength(5);
  expect(spool.setAside).toEqual([]);
  // Batch 1 twice (the lost report), batch 2 twice (the lost acknowledgement), batch 3 once.
  expect(keys).toHaveLength(5);
  expect(keys[1]).toBe(keys[0]);
  expect(keys[3]).toBe(keys[2]);
  expect(new Set(keys).size).toBe(3);
  expect(spool.users).toEqual([user]);
});

test('two windows of one user draining the same spool at once count every record once', async ({ browser, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('upload-twice'), password: PASSWORD });
  const user = String(account.user.id);
  const records = spooledRecords(1200);
  const spool = new SpoolStandIn();
  spool.add(user, records);
  const windows = await Promise.all([browser.newContext(), browser.newContext()]);
  try {
    const pages = await Promise.all(
      windows.map(async (context) => {
        await bridgeTo(context, spool);
        const page = await context.newPage();
        await page.goto('/#/auth');
        return page;
      }),
    );
    const keys = pages.map(reportKeys);
    await Promise.all(pages.map((page) => signIn(page, account, false)));
    await expect.poll(() => spool.pending(user).length, { timeout: 30_000 }).toBe(0);
    expect(await summaryOf(request, account)).toEqual(totalsOf(records));
    expect(spool.setAside).toEqual([]);
    // Both windows computed the same batches, so every report was under one of three keys.
    expect(new Set(keys.flat()).size).toBe(3);
  } finally {
    await Promise.all(windows.map((context) => context.close()));
  }
});

test('a batch the service refuses for good is set aside and the next one goes', async ({ page, context, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('upload-refused'), password: PASSWORD });
  const user = String(account.user.id);
  const good = spooledRecords(3);
  // A model name longer than the service takes: the report is refused as invalid.
  const bad = spooledRecords(2, 'm'.repeat(129));
  const spool = new SpoolStandIn();
  spool.add(user, [...bad, ...spooledRecords(498), ...good]);
  await bridgeTo(context, spool);
  await page.goto('/#/auth');
  await signIn(page, account, false);
  await expect.poll(() => spool.pending(user).length, { timeout: 30_000 }).toBe(0);
  expect(spool.setAside).toHaveLength(500);
  expect(new Set(spool.setAside.map((s) => s.reason))).toEqual(new Set(['invalid_request']));
  expect(await summaryOf(request, account)).toEqual(totalsOf(good));
});
