import { expect, test, type APIRequestContext, type Page } from './recordedTest';
import {
  createInvite,
  expectRoute,
  registerByApi,
  signIn,
  signOutFromMenu,
  storageValue,
  storedUser,
  uniqueEmail,
} from './support';

const PASSWORD = 'correct horse 1';

test('a main account registers, signs out and signs in with and without remembering', async ({ page }) => {
  const email = uniqueEmail('owner');
  await page.goto('/');
  await expectRoute(page, '/auth');
  await page.getByTestId('to-register').click();
  await page.getByTestId('register-email').fill(email);
  await page.getByTestId('register-display-name').fill('Olga Owner');
  await page.getByTestId('register-company-name').fill('Acme');
  await page.getByTestId('register-password').fill(PASSWORD);
  await page.getByTestId('register-confirm').fill(PASSWORD);
  await page.getByTestId('register-submit').click();
  await expectRoute(page, '/main');
  await expect(page.getByTestId('user-menu-name')).toHaveText('Olga Owner');

  await signOutFromMenu(page);
  expect(await storageValue(page, 'zemko.token')).toBeNull();

  await signIn(page, { email, password: PASSWORD }, true);
  const record = JSON.parse((await storageValue(page, 'zemko.remember-credential')) ?? '{}') as Record<string, string>;
  expect(record.authId).toBe(email);
  expect(record.password).not.toContain(PASSWORD);

  await signOutFromMenu(page);
  await page.reload();
  await expect(page.getByTestId('login-auth-id')).toHaveValue(email);
  await expect(page.getByTestId('login-password')).toHaveValue(PASSWORD);
  await expect(page.getByTestId('login-remember')).toBeChecked();

  await page.getByTestId('login-remember').uncheck();
  await page.getByTestId('login-submit').click();
  await expectRoute(page, '/main');
  expect(await storageValue(page, 'zemko.remember-credential')).toBeNull();
});

for (const password of ['  Passw0rd!  ', '        ']) {
  test(`a password is used exactly as set: ${JSON.stringify(password)}`, async ({ page, request }) => {
    const owner = await registerByApi(request, { email: uniqueEmail('spaced'), password });
    await page.goto('/#/auth');
    await signIn(page, { email: ` ${owner.email} `, password }, true);
    await signOutFromMenu(page);
    await page.reload();
    await expect(page.getByTestId('login-password')).toHaveValue(password);
    await page.getByTestId('login-submit').click();
    await expectRoute(page, '/main');
  });
}

test('a wrong password shows the service text and keeps the page', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('wrong'), password: PASSWORD });
  await page.goto('/#/auth');
  await page.getByTestId('login-auth-id').fill(owner.email);
  await page.getByTestId('login-password').fill('not the password');
  await page.getByTestId('login-submit').click();
  await expect(page.getByText('账号或密码不正确')).toBeVisible();
  await expectRoute(page, '/auth');
});

test('a member joins the inviting team through a link', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('inviter'), password: PASSWORD, company_name: 'Link Co' });
  const invite = await createInvite(request, owner, 'admin');
  const token = new URL(invite.invite_url.replace('/#', '')).searchParams.get('invite');
  await page.goto(`/#/auth?invite=${token}&utm=x`);
  await expectRoute(page, `/auth?invite=${token}`);
  await expect(page.getByText('加入 Link Co 的团队')).toBeVisible();
  await expect(page.getByText('管理员')).toBeVisible();
  await page.getByTestId('register-email').fill(uniqueEmail('member'));
  await page.getByTestId('register-password').fill(PASSWORD);
  await page.getByTestId('register-confirm').fill(PASSWORD);
  await page.getByTestId('register-submit').click();
  await expectRoute(page, '/main');
  expect((await storedUser(page))?.team_id).toBe(owner.user.team_id);
});

test('a member joins through a code, after a bad code is refused', async ({ page, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('coder'), password: PASSWORD, display_name: 'Cora' });
  const invite = await createInvite(request, owner, 'member');
  await page.goto('/#/auth');
  await page.getByTestId('to-register').click();
  await page.getByTestId('toggle-invite-code').click();
  await page.getByTestId('invite-code').fill('ZZZZZZZZ');
  await page.getByTestId('invite-code-apply').click();
  await expect(page.getByText('邀请不可用： 邀请无效或已失效，请联系邀请人重新发送')).toBeVisible();
  await page.getByTestId('invite-code').fill(invite.short_code);
  await page.getByTestId('invite-code-apply').click();
  await expect(page.getByText('加入 Cora 的团队')).toBeVisible();
  await expect(page.getByTestId('register-submit')).toHaveText('注册并加入团队');
  await page.getByTestId('register-email').fill(uniqueEmail('coded'));
  await page.getByTestId('register-password').fill(PASSWORD);
  await page.getByTestId('register-confirm').fill(PASSWORD);
  await page.getByTestId('register-submit').click();
  await expectRoute(page, '/main');
  expect((await storedUser(page))?.team_id).toBe(owner.user.team_id);
});

test('the signed-in area sends a visitor without a token to the sign-in page', async ({ page }) => {
  await page.goto('/#/main/team');
  await expectRoute(page, '/auth');
  await expect(page.getByText('欢迎回来')).toBeVisible();
});

test('signing out in one tab takes the other tabs of the client to the sign-in page at once', async ({ page, context, request }) => {
  const owner = await registerByApi(request, { email: uniqueEmail('twotabs'), password: PASSWORD });
  await page.goto('/#/auth');
  await signIn(page, owner, false);
  const other = await context.newPage();
  await other.goto('/#/main/team');
  await expect(other.getByTestId('member-row')).toHaveCount(1);
  await signOutFromMenu(page);
  await expectRoute(other, '/auth');
  await expect(other.getByTestId('login-submit')).toBeVisible();
});

const FORMS = [
  {
    name: 'sign-in',
    call: '/api/v1/auth/login',
    lastField: 'login-password',
    submit: 'login-submit',
    fill: async (page: Page, request: APIRequestContext) => {
      const owner = await registerByApi(request, { email: uniqueEmail('busy'), password: PASSWORD });
      await page.getByTestId('login-auth-id').fill(owner.email);
      await page.getByTestId('login-password').fill(PASSWORD);
    },
  },
  {
    name: 'registration',
    call: '/api/v1/auth/register',
    lastField: 'register-confirm',
    submit: 'register-submit',
    fill: async (page: Page) => {
      await page.getByTestId('to-register').click();
      await page.getByTestId('register-email').fill(uniqueEmail('busy'));
      await page.getByTestId('register-password').fill(PASSWORD);
      await page.getByTestId('register-confirm').fill(PASSWORD);
    },
  },
];

for (const form of FORMS) {
  test(`the ${form.name} form stays busy until the signed-in area has loaded, and is sent once`, async ({ page, request }) => {
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route(/\/assets\/signedInArea-[^/]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    const sent: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === form.call) sent.push(r.method());
    });
    await page.goto('/#/auth');
    await form.fill(page, request);
    await page.getByTestId(form.lastField).press('Enter');
    await page.waitForFunction(() => window.localStorage.getItem('zemko.token') !== null);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

    await expect(page.getByTestId(form.submit)).toBeDisabled();
    await page.getByTestId(form.lastField).press('Enter');
    release();
    await expectRoute(page, '/main');
    await expect(page.getByTestId('user-menu')).toBeVisible();
    expect(sent).toEqual(['POST']);
  });
}
