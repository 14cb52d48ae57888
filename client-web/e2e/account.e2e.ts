import { expect, test, type Page } from './recordedTest';
import { expectRoute, registerByApi, signIn, storageValue, storedUser, uniqueEmail, type Account } from './support';

const PASSWORD = 'first password';

async function openAccountPage(page: Page, account: Account) {
  await page.goto('/#/auth');
  await signIn(page, account, true);
  await page.getByRole('link', { name: '账号设置' }).click();
  await expectRoute(page, '/main/accountsetting');
}

test.beforeEach(async ({ page, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('acct'), password: PASSWORD, display_name: 'Before' });
  await openAccountPage(page, account);
});

test('a display-name change shows in the top bar without a reload', async ({ page }) => {
  await expect(page.getByTestId('user-menu-name')).toHaveText('Before');
  await page.getByTestId('edit-display-name').click();
  await page.getByTestId('display-name-input').fill('  After  ');
  await page.getByTestId('display-name-save').click();
  await expect(page.getByText('显示名称修改成功')).toBeVisible();
  await expect(page.getByTestId('user-menu-name')).toHaveText('After');
  await expect(page.getByTestId('account-display-name')).toHaveText('After');
  expect((await storedUser(page))?.display_name).toBe('After');
});

test('a password change keeps this session signed in', async ({ page, request }) => {
  const before = await storageValue(page, 'zemko.token');
  await page.getByTestId('current-password').fill(PASSWORD);
  await page.getByTestId('new-password').fill('second password');
  await page.getByTestId('confirm-password').fill('second password');
  await page.getByTestId('password-submit').click();
  await expect(page.getByText('密码修改成功')).toBeVisible();
  const after = await storageValue(page, 'zemko.token');
  expect(after).not.toBe(before);
  const nameChange = await request.put('/api/v1/account/name', {
    data: { display_name: 'Still signed in' },
    headers: { Authorization: `Bearer ${after}` },
  });
  expect(nameChange.status()).toBe(200);
});

test('deleting the account ends on the sign-in page and keeps the remembered credential', async ({ page }) => {
  await page.getByTestId('delete-account').click();
  await page.getByRole('dialog').getByRole('button', { name: '确认注销' }).click();
  await expectRoute(page, '/auth');
  expect(await storageValue(page, 'zemko.token')).toBeNull();
  expect(await storageValue(page, 'zemko.user')).toBeNull();
  expect(await storageValue(page, 'zemko.remember-credential')).not.toBeNull();
});

test('a double click on the password form sends one change', async ({ page }) => {
  const changes: string[] = [];
  let release = () => undefined as void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route('**/api/v1/me/password', async (route) => {
    changes.push(route.request().method());
    // Answered only after both clicks are in, as by a slow service.
    await held;
    await route.continue();
  });
  await page.getByTestId('current-password').fill(PASSWORD);
  await page.getByTestId('new-password').fill('second password');
  await page.getByTestId('confirm-password').fill('second password');
  await page.getByTestId('password-submit').dblclick();
  release();
  await expect(page.getByText('密码修改成功')).toBeVisible();
  expect(changes).toEqual(['PUT']);
});
