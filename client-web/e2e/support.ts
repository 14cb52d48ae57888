import { expect, type APIRequestContext, type Page } from '@playwright/test';

let counter = 0;

export function uniqueEmail(label: string): string {
  counter += 1;
  return `${label}-${Date.now()}-${counter}@example.com`;
}

export interface Account {
  email: string;
  password: string;
  token: string;
  user: { id: number; team_id: number; display_name: string };
}

/** Registers an account straight through the service, for tests that need one to exist. */
export async function registerByApi(
  request: APIRequestContext,
  fields: { email: string; password: string; display_name?: string; company_name?: string; invite_code?: string },
): Promise<Account> {
  const answer = await request.post('/api/v1/auth/register', {
    data: { display_name: '', company_name: '', ...fields },
  });
  expect(answer.ok()).toBe(true);
  const body = (await answer.json()) as { token: string; user: Account['user'] };
  return { email: fields.email, password: fields.password, ...body };
}

export async function createInvite(request: APIRequestContext, owner: Account, role: 'admin' | 'member') {
  const answer = await request.post('/api/v1/team/invites', {
    data: { role },
    headers: { Authorization: `Bearer ${owner.token}` },
  });
  expect(answer.status()).toBe(201);
  return (await answer.json()) as { invite_url: string; short_code: string };
}

/** Registers a new account into the owner's team through an invitation, so it can hold either role. */
export async function joinTeamByApi(
  request: APIRequestContext,
  owner: Account,
  role: 'admin' | 'member',
  label: string = role,
): Promise<Account> {
  const invite = await createInvite(request, owner, role);
  return registerByApi(request, { email: uniqueEmail(label), password: 'joined password', invite_code: invite.short_code });
}

export function storageValue(page: Page, key: string): Promise<string | null> {
  return page.evaluate((k) => window.localStorage.getItem(k), key);
}

export function storedUser(page: Page): Promise<Account['user'] | null> {
  return page.evaluate(() => JSON.parse(window.localStorage.getItem('zemko.user') ?? 'null') as Account['user'] | null);
}

export async function expectRoute(page: Page, route: string): Promise<void> {
  await expect(page).toHaveURL(new RegExp(`#${route.replace(/[/?]/g, '\\$&')}$`));
}

export async function signIn(page: Page, account: { email: string; password: string }, remember: boolean) {
  await page.getByTestId('login-auth-id').fill(account.email);
  await page.getByTestId('login-password').fill(account.password);
  if (remember) await page.getByTestId('login-remember').check();
  await page.getByTestId('login-submit').click();
  await expectRoute(page, '/main');
}

export async function signOutFromMenu(page: Page) {
  await page.getByTestId('user-menu').click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await expectRoute(page, '/auth');
}
