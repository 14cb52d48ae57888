import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';

afterEach(() => vi.unstubAllGlobals());

const USER = { id: 42, email: 'ann@example.com', display_name: 'Ann', user_type: 'main' };

const PERMISSIONS_PATH = '/api/v1/me/permissions';
const RELAY_KEYS_PATH = '/api/v1/relay-keys';
const OWNER_ACTIONS = {
  role: 'owner',
  manage_members: true,
  change_members: ['admin', 'member'],
  change_roles: ['admin', 'member'],
  invite_roles: ['admin', 'member'],
  manage_ai_accounts: true,
  view_usage: true,
  view_team_usage: true,
  view_events: true,
  delete_account: true,
};

function openPage(handle: Parameters<typeof serviceStub>[0]) {
  saveSession('old-token', USER);
  localStorage.setItem('zemko.remember-credential', '{"authId":"ann@example.com","password":"v1.x.y"}');
  const stub = serviceStub((method, path, body) => {
    if (path === PERMISSIONS_PATH) return json(200, OWNER_ACTIONS);
    if (method === 'GET' && path === RELAY_KEYS_PATH) return json(200, { items: [] });
    return handle(method, path, body);
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  const view = renderApp('/main/accountsetting');
  return {
    ...view,
    // The frame's read of what the user may do and the relay-key card's list aside, the calls of the page.
    get requests() {
      return stub.requests.filter(({ url, method }) => !url.endsWith(PERMISSIONS_PATH) && !(method === 'GET' && url.endsWith(RELAY_KEYS_PATH)));
    },
    user: userEvent.setup(),
  };
}

async function fillPassword(user: ReturnType<typeof userEvent.setup>, current: string, next: string, confirm: string) {
  if (current) await user.type(await screen.findByTestId('current-password'), current);
  await user.type(await screen.findByTestId('new-password'), next);
  await user.type(screen.getByTestId('confirm-password'), confirm);
  await user.click(screen.getByTestId('password-submit'));
}

describe('account page', () => {
  it('shows the stored user', async () => {
    openPage(() => json(500, {}));
    expect(await screen.findByTestId('account-id')).toHaveTextContent('42');
    expect(screen.getByTestId('account-email')).toHaveTextContent('ann@example.com');
    expect(screen.getByTestId('account-display-name')).toHaveTextContent('Ann');
    expect(screen.getByTestId('account-type')).toHaveTextContent('主账号');
  });

  it.each([
    { current: '', next: 'newpass12', confirm: 'newpass12', message: '请输入当前密码' },
    { current: 'old', next: '1234567', confirm: '1234567', message: '密码至少 8 位' },
    { current: 'old', next: 'newpass12', confirm: 'newpass13', message: '两次输入的新密码不一致' },
  ])('refuses $message before any request', async ({ current, next, confirm, message }) => {
    const page = openPage(() => json(500, {}));
    await fillPassword(page.user, current, next, confirm);
    expect(await screen.findAllByText(message)).not.toHaveLength(0);
    expect(page.requests).toEqual([]);
  });

  it('keeps this session with the new token after a password change', async () => {
    const page = openPage(() => json(200, { token: 'new-token' }));
    await fillPassword(page.user, 'old pass', 'newpass12', 'newpass12');
    expect(await screen.findByText('密码修改成功')).toBeInTheDocument();
    expect(page.requests[0]).toMatchObject({ method: 'PUT', body: { current_password: 'old pass', new_password: 'newpass12' } });
    expect(localStorage.getItem('zemko.token')).toBe('new-token');
    expect(JSON.parse(localStorage.getItem('zemko.user') as string)).toEqual(USER);
    expect(screen.getByTestId('current-password')).toHaveValue('');
  });

  it('sends a blank display name as empty and shows the e-mail in the top bar', async () => {
    const page = openPage((_m, _p, body) => json(200, { user: { ...USER, display_name: (body as { display_name: string }).display_name } }));
    await page.user.click(await screen.findByTestId('edit-display-name'));
    const input = await screen.findByTestId('display-name-input');
    await page.user.clear(input);
    await page.user.type(input, '   ');
    await page.user.click(screen.getByTestId('display-name-save'));
    await waitFor(() => expect(screen.getByTestId('account-display-name')).toHaveTextContent('-'));
    expect(page.requests[0].body).toEqual({ display_name: '' });
    expect(screen.getByTestId('user-menu-name')).toHaveTextContent('ann@example.com');
  });

  it('cancelling the deletion sends nothing; confirming ends on /auth keeping the credential', async () => {
    const page = openPage(() => new Response(null, { status: 204 }));
    await page.user.click(await screen.findByTestId('delete-account'));
    const dialog = await screen.findByRole('dialog');
    await page.user.click(within(dialog).getByText('取消'));
    expect(page.requests).toEqual([]);
    await page.user.click(screen.getByTestId('delete-account'));
    await page.user.click(within(await screen.findByRole('dialog')).getByText('确认注销'));
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/auth'));
    expect(page.requests[0]).toMatchObject({ method: 'DELETE', url: expect.stringMatching(/\/api\/v1\/auth$/) });
    expect(localStorage.getItem('zemko.token')).toBeNull();
    expect(localStorage.getItem('zemko.user')).toBeNull();
    expect(localStorage.getItem('zemko.remember-credential')).not.toBeNull();
  });
});
