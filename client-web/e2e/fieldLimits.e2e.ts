import { expect, test, type Page } from './recordedTest';
import { expectRoute, registerByApi, signIn, uniqueEmail, type Account } from './support';

const PASSWORD = 'limits password';
// One past each of the service's bounds: names are held to them as typed, passwords are named at their field.
const LONG_NAME = 'N'.repeat(200);
const LONG_PASSWORD = 'p'.repeat(129);
const LONGEST_PASSWORD = 'p'.repeat(128);

async function openAs(page: Page, account: Account, route: string) {
  await page.goto('/#/auth');
  await signIn(page, account, false);
  await page.goto(`/#/main/${route}`);
  await expectRoute(page, `/main/${route}`);
}

/** The calls of one path the page sends from now on. */
function callsTo(page: Page, path: string): string[] {
  const sent: string[] = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === path) sent.push(r.method());
  });
  return sent;
}

test('registration holds the names to their limits and says at its field that a password is too long', async ({ page }) => {
  await page.goto('/#/auth');
  await page.getByTestId('to-register').click();
  await page.getByTestId('register-email').fill(uniqueEmail('limits'));
  await page.getByTestId('register-display-name').fill(LONG_NAME);
  await page.getByTestId('register-company-name').fill(LONG_NAME);
  await expect(page.getByTestId('register-display-name')).toHaveValue('N'.repeat(64));
  await expect(page.getByTestId('register-company-name')).toHaveValue('N'.repeat(128));
  const sent = callsTo(page, '/api/v1/auth/register');
  await page.getByTestId('register-password').fill(LONG_PASSWORD);
  await page.getByTestId('register-confirm').fill(LONG_PASSWORD);
  await page.getByTestId('register-submit').click();
  await expect(page.getByTestId('register-password')).toHaveAccessibleDescription(/密码最多 128 位/);
  expect(sent).toEqual([]);

  await page.getByTestId('register-password').fill(LONGEST_PASSWORD);
  await page.getByTestId('register-confirm').fill(LONGEST_PASSWORD);
  await page.getByTestId('register-submit').click();
  await expectRoute(page, '/main');
  await expect(page.getByTestId('user-menu-name')).toHaveText('N'.repeat(64));
});

test('the new sub-user dialog holds the display name to its limit and names a password that is too long', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('limitsowner'), password: PASSWORD });
  await openAs(page, owner, 'sub-users');
  await page.getByTestId('sub-users-create').click();
  await page.getByTestId('create-email').fill(uniqueEmail('limitsub'));
  await page.getByTestId('create-display-name').fill(LONG_NAME);
  await expect(page.getByTestId('create-display-name')).toHaveValue('N'.repeat(64));
  const sent = callsTo(page, '/api/v1/sub-users');
  await page.getByTestId('create-password').fill(LONG_PASSWORD);
  await page.getByTestId('create-submit').click();
  await expect(page.getByTestId('create-password')).toHaveAccessibleDescription(/密码最多 128 位/);
  expect(sent).toEqual([]);
  await page.getByTestId('create-password').fill(LONGEST_PASSWORD);
  await page.getByTestId('create-submit').click();
  await expect(page.getByText('子用户创建成功')).toBeVisible();
});

test('a new password over the limit is named at its field and not sent', async ({ page, request }) => {
  const account = await registerByApi(request, { email: uniqueEmail('limitspw'), password: PASSWORD });
  await openAs(page, account, 'accountsetting');
  const sent = callsTo(page, '/api/v1/me/password');
  await page.getByTestId('current-password').fill(PASSWORD);
  await page.getByTestId('new-password').fill(LONG_PASSWORD);
  await page.getByTestId('confirm-password').fill(LONG_PASSWORD);
  await page.getByTestId('password-submit').click();
  await expect(page.getByTestId('new-password')).toHaveAccessibleDescription(/密码最多 128 位/);
  expect(sent).toEqual([]);
});

test('the AI account dialog holds the name and the account to their limit, which the service accepts', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('limitsai'), password: PASSWORD });
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  await page.getByTestId('add-account').click();
  const dialog = page.getByRole('dialog');
  await dialog.getByTestId('ai-account-name').fill(LONG_NAME);
  await dialog.getByTestId('ai-account-account').fill(LONG_NAME);
  await expect(dialog.getByTestId('ai-account-name')).toHaveValue('N'.repeat(128));
  await expect(dialog.getByTestId('ai-account-account')).toHaveValue('N'.repeat(128));
  await dialog.getByTestId('ai-account-ai-type').click();
  await page.getByRole('option', { name: 'codex' }).click();
  await dialog.getByTestId('ai-account-save').click();
  await expect(page.getByText('自有账号添加成功')).toBeVisible();
});

test('batch creation holds names to their limit and names a fixed password that is too long', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('limitsbatch'), password: PASSWORD });
  await openAs(page, owner, 'team');
  await page.getByTestId('members-batch').click();
  await page.getByTestId('batch-name').first().fill(LONG_NAME);
  await expect(page.getByTestId('batch-name').first()).toHaveValue('N'.repeat(64));
  await page.getByRole('dialog').getByText('固定密码', { exact: true }).click();
  const sent = callsTo(page, '/api/v1/sub-users/batch');
  await page.getByTestId('batch-fixed-password').fill('p'.repeat(65));
  await page.getByTestId('batch-submit').click();
  await expect(page.getByTestId('batch-fixed-password')).toHaveAccessibleDescription(/固定密码最多 64 位/);
  expect(sent).toEqual([]);
  await page.getByTestId('batch-fixed-password').fill('p'.repeat(64));
  await page.getByTestId('batch-submit').click();
  await expect(page.getByTestId('created-row')).toHaveCount(1);
});
