import { expect, test, type APIRequestContext, type Locator, type Page } from './recordedTest';
import { registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'layout pass 1';
const LANGUAGES = [
  { code: 'zh-CN', manage: '管理' },
  { code: 'en', manage: 'Manage' },
] as const;

const bearer = (owner: Account) => ({ Authorization: `Bearer ${owner.token}` });

/** An owner with one AI account that a member may use, so every column has content. */
async function ownerWithSharedAccount(request: APIRequestContext): Promise<Account> {
  const owner = await registerByApi(request, { email: uniqueEmail('layout'), password: PASSWORD });
  const created = await request.post('/api/v1/ai-accounts', {
    headers: bearer(owner),
    data: {
      name: 'Shared Claude',
      account: 'shared@ai.test',
      aiType: 'claude',
      platform: null,
      accountType: 'SELF_BUILT',
      usageScope: 'LOCAL',
      supportedDevTools: [],
      autoRenew: false,
    },
  });
  const aiAccountId = ((await created.json()) as { aiAccount: { id: number } }).aiAccount.id;
  const member = await request.post('/api/v1/sub-users', {
    headers: bearer(owner),
    data: { email: uniqueEmail('member'), password: PASSWORD },
  });
  const userId = ((await member.json()) as { user: { id: number } }).user.id;
  const bind = await request.post('/api/v1/user-ai-account-binds', { headers: bearer(owner), data: { aiAccountId, userId } });
  expect(bind.status()).toBe(201);
  return owner;
}

async function openHome(page: Page, request: APIRequestContext, language: string) {
  const owner = await ownerWithSharedAccount(request);
  await page.goto('/#/auth');
  await page.evaluate((code) => window.localStorage.setItem('zemko.lang', code), language);
  await page.reload();
  await signIn(page, owner, false);
  await expect(page.getByTestId('account-row')).toHaveCount(1);
}

/** Text/background pairs of selected and filled controls whose contrast is below 4.5:1. */
function lowContrastControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const rgb = (colour: string) => (colour.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = (colour: string) => {
      const [r, g, b] = rgb(colour).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: string, b: string) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const opaque = (colour: string) => colour !== 'transparent' && (rgb(colour)[3] ?? 1) === 1;
    const pairs: { what: string; text: string; background: string }[] = [];
    for (const root of document.querySelectorAll('.mantine-SegmentedControl-root')) {
      const indicator = root.querySelector('.mantine-SegmentedControl-indicator');
      const active = root.querySelector('.mantine-SegmentedControl-label[data-active]');
      if (!indicator || !active) continue;
      pairs.push({ what: `segment "${active.textContent}"`, text: getComputedStyle(active).color, background: getComputedStyle(indicator).backgroundColor });
    }
    for (const button of document.querySelectorAll<HTMLElement>('button:not([disabled])')) {
      const style = getComputedStyle(button);
      if (!opaque(style.backgroundColor) || !button.textContent?.trim()) continue;
      pairs.push({ what: `button "${button.textContent.trim()}"`, text: style.color, background: style.backgroundColor });
    }
    return pairs
      .filter((p) => opaque(p.background) && ratio(p.text, p.background) < 4.5)
      .map((p) => `${p.what}: ${p.text} on ${p.background}`);
  });
}

for (const { code, manage } of LANGUAGES) {
  test.describe(`home page in ${code}`, () => {
    test('selected and filled controls are readable, in the list and in the dialog', async ({ page, request }) => {
      await openHome(page, request, code);
      expect(await lowContrastControls(page)).toEqual([]);
      await page.getByTestId('add-account').click();
      await expect(page.getByRole('dialog')).toBeVisible();
      expect(await lowContrastControls(page)).toEqual([]);
    });

    test('the manage link of the access column stays on one line at 1280 px', async ({ page, request }) => {
      await openHome(page, request, code);
      const cell = page.getByTestId('assignees');
      const link = cell.getByRole('button', { name: manage });
      const [linkBox, assigned] = await Promise.all([link.boundingBox(), cell.getByText(/\d/).first().boundingBox()]);
      expect(linkBox?.height).toBeLessThanOrEqual((assigned?.height ?? 0) + 2);
    });

    for (const width of [1280, 960]) {
      test(`only the table scrolls sideways at ${width} px`, async ({ page, request }) => {
        await page.setViewportSize({ width, height: 800 });
        await openHome(page, request, code);
        const content = page.locator('main');
        const overflow = await content.evaluate((main) => main.scrollWidth - main.clientWidth);
        expect(overflow).toBe(0);
        for (const control of [page.getByTestId('account-search'), page.getByRole('button', { name: code === 'en' ? 'Refresh' : '刷新' })]) {
          const box = await control.boundingBox();
          expect((box?.x ?? 0) + (box?.width ?? 0)).toBeLessThanOrEqual(width);
        }
      });
    }
  });
}

test('the longest names are cut to their column and shown whole on hover, so the tables keep their width', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('longnames'), password: PASSWORD });
  const name = 'N'.repeat(128);
  const created = await request.post('/api/v1/ai-accounts', {
    headers: bearer(owner),
    data: { name, account: `${'a'.repeat(110)}@ai.test`, aiType: 'claude', platform: null, accountType: 'SELF_BUILT', usageScope: 'LOCAL', supportedDevTools: [], autoRenew: false },
  });
  expect(created.status()).toBe(201);
  const displayName = 'D'.repeat(64);
  const member = await request.post('/api/v1/sub-users', {
    headers: bearer(owner),
    data: { email: uniqueEmail('m'.repeat(60)), password: PASSWORD, display_name: displayName },
  });
  expect(member.status()).toBe(201);
  await page.goto('/#/auth');
  await signIn(page, owner, false);

  const fits = (table: string) =>
    page.getByTestId(table).evaluate((element) => element.getBoundingClientRect().width <= document.querySelector('main')!.clientWidth);
  await expect(page.getByTestId('account-name')).toHaveAttribute('title', name);
  expect(await fits('account-table')).toBe(true);

  // The member table in English, whose words are the longer.
  await page.evaluate(() => window.localStorage.setItem('zemko.lang', 'en'));
  await page.goto('/#/main/team');
  await page.reload();
  await expect(page.getByTitle(displayName)).toBeVisible();
  expect(await fits('member-table')).toBe(true);
  // The room goes to the names: the badges beside them keep their words whole.
  const clipped = await page
    .getByTestId('member-table')
    .locator('.mantine-Badge-label')
    .evaluateAll((labels) => labels.filter((label) => label.scrollWidth > label.clientWidth + 1).map((label) => label.textContent));
  expect(clipped).toEqual([]);
});

/** Whether the centre of the control is on screen and not hidden by the edge of a scrolled box. */
function inView(control: Locator): Promise<boolean> {
  return control.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return hit !== null && element.contains(hit);
  });
}

for (const { code } of LANGUAGES) {
  test(`at 900 px the row actions are in view without scrolling sideways, in ${code}`, async ({ page, request }) => {
    await page.setViewportSize({ width: 900, height: 800 });
    await openHome(page, request, code);
    const account = page.getByTestId('account-row');
    await expect.poll(() => inView(account.getByTestId('launch'))).toBe(true);
    await expect.poll(() => inView(account.getByTestId('row-more'))).toBe(true);

    // The pages draw their rows after their titles; polled, so that a row still arriving is waited for.
    await page.goto('/#/main/team');
    await expect.poll(() => inView(page.getByTestId('member-row').nth(1).getByTestId('member-remove'))).toBe(true);
    await page.goto('/#/main/sub-users');
    await expect.poll(() => inView(page.getByTestId('member-row').nth(1).getByTestId('member-status-toggle'))).toBe(true);
  });
}
