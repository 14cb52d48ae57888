import type { Page, Route } from '@playwright/test';
import { expect, test } from './recordedTest';
import { expectRoute, registerByApi, storageValue, uniqueEmail } from './support';

const PASSWORD = 'correct horse 1';

/** Holds the app's entry script back until the returned function is called: until then the page
 *  is only what index.html draws. */
async function holdAppCode(page: Page): Promise<() => void> {
  let release = () => undefined as void;
  const released = new Promise<void>((resolve) => {
    release = resolve;
  });
  await page.route(/\/assets\/index-[\w-]+\.js$/, async (route: Route) => {
    await released;
    await route.continue();
  });
  return release;
}

function collectErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  return errors;
}

const LANGUAGES = [
  { language: 'zh-CN', welcome: '欢迎回来', remember: '记住密码' },
  { language: 'en', welcome: 'Welcome back', remember: 'Remember' },
];

for (const { language, welcome, remember } of LANGUAGES) {
  test(`the sign-in page shows in ${language} before the app's code, which takes it over with what was typed`, async ({
    page,
    request,
  }) => {
    const account = await registerByApi(request, { email: uniqueEmail('early'), password: PASSWORD });
    await page.addInitScript((code) => window.localStorage.setItem('zemko.lang', code), language);
    const errors = collectErrors(page);
    const releaseAppCode = await holdAppCode(page);

    await page.goto('/', { waitUntil: 'domcontentloaded' });
    await expect(page.getByText(welcome)).toBeVisible();
    await page.getByTestId('auth-form-side').evaluate((form) => form.setAttribute('data-drawn-early', ''));
    await page.getByTestId('login-auth-id').fill(account.email);
    await page.getByTestId('login-password').fill(PASSWORD);
    await page.getByText(remember, { exact: true }).click();
    await expect(page.getByTestId('login-remember')).toBeChecked();

    releaseAppCode();
    await page.waitForFunction(() => window.zemkoEarlyInput === undefined);
    // Taken over, not drawn again: the drawn nodes stay (a fresh draw would restart the fade-in).
    await expect(page.getByTestId('auth-form-side')).toHaveAttribute('data-drawn-early', '');
    await expect(page.getByTestId('login-auth-id')).toHaveValue(account.email);
    await expect(page.getByTestId('login-remember')).toBeChecked();

    await page.getByTestId('login-submit').click();
    await expectRoute(page, '/main');
    const record = JSON.parse((await storageValue(page, 'zemko.remember-credential')) ?? '{}') as Record<string, string>;
    expect(record.authId).toBe(account.email);
    expect(errors).toEqual([]);
  });
}

test('a sign-in sent before the app runs is held, never put in the address, and sent once the app runs', async ({
  page,
  request,
}) => {
  const account = await registerByApi(request, { email: uniqueEmail('early-send'), password: PASSWORD });
  const releaseAppCode = await holdAppCode(page);
  let signIns = 0;
  page.on('request', (sent) => {
    if (sent.url().endsWith('/api/v1/auth/login')) signIns += 1;
  });

  await page.goto('/', { waitUntil: 'domcontentloaded' });
  await page.getByTestId('login-auth-id').fill(account.email);
  await page.getByTestId('login-password').fill(PASSWORD);
  await page.getByTestId('login-password').press('Enter');
  await page.getByTestId('login-submit').click();
  await page.waitForTimeout(300);
  expect(page.url()).not.toContain(PASSWORD);
  expect(signIns).toBe(0);

  releaseAppCode();
  await expectRoute(page, '/main');
  expect(signIns).toBe(1);
});

test('an address other than the bare sign-in page is drawn by the app alone', async ({ page }) => {
  await page.goto('/#/auth?code=ABC123', { waitUntil: 'domcontentloaded' });
  await expect(page.getByTestId('register-email')).toBeVisible();
  await expect(page.locator('#root')).not.toHaveAttribute('data-prerendered');
});
