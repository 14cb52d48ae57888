import { expect, test, type Page } from './recordedTest';
import { storageValue } from './support';

async function pickLanguage(page: Page, name: string, confirm: string) {
  await page.getByTestId('language-picker').click();
  await page.getByRole('option', { name }).click();
  await page.getByRole('dialog').getByRole('button', { name: confirm }).click();
}

test('switching to English and back reloads the sign-in page in each language', async ({ page }) => {
  await page.goto('/#/auth');
  await expect(page.getByText('欢迎回来')).toBeVisible();
  // The drawn page's picker holds a click until the app runs; this test is about the app's picker.
  await page.waitForFunction(() => window.zemkoEarlyInput === undefined);

  await page.getByTestId('language-picker').click();
  await page.getByRole('option', { name: 'English' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '取消' }).click();
  await expect(page.getByText('欢迎回来')).toBeVisible();
  expect(await storageValue(page, 'zemko.lang')).toBeNull();

  await pickLanguage(page, 'English', '确定');
  await expect(page.getByText('Welcome back')).toBeVisible();
  expect(await storageValue(page, 'zemko.lang')).toBe('en');
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');

  await pickLanguage(page, '中文(简体)', 'Confirm');
  await expect(page.getByText('欢迎回来')).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', 'zh-CN');
  expect(await storageValue(page, 'zemko.lang')).toBe('zh-CN');
});

test('the page is marked English from the drawn sign-in page on, before and after the app runs', async ({ page }) => {
  let release = () => undefined as void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/[^/]+\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.addInitScript(() => window.localStorage.setItem('zemko.lang', 'en'));
  await page.goto('/#/auth');
  await expect(page.getByText('Welcome back')).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');

  release();
  await page.goto('/#/main/team');
  await expect(page.getByTestId('login-submit')).toHaveText('Log In');
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');
});
