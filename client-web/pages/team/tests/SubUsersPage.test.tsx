import { screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SubUser } from '../../../api/team';
import { json } from '../../../shell/tests/renderApp';
import { SubUsersPage } from '../SubUsersPage';
import { paged, renderView } from './renderView';

afterEach(() => vi.unstubAllGlobals());

const OWNER: SubUser = { id: 1, email: 'owner@example.com', role: 'owner', status: 'active', created_at: 1700000000 };
const ANN: SubUser = { id: 7, email: 'ann@example.com', display_name: '', status: 'active', created_at: 1700000000, last_login_at: null };

function openPage(members: SubUser[], total: number, totalPages = 1) {
  return renderView(<SubUsersPage />, (method, path) => {
    if (method === 'GET') {
      const page = Number(new URLSearchParams(path.split('?')[1]).get('page'));
      return json(200, paged(members, total, page, totalPages));
    }
    return json(200, { ok: true });
  });
}

const gets = (requests: { method: string; url: string }[]) =>
  requests.filter((r) => r.method === 'GET').map((r) => r.url.replace(/^.*\/api/, '/api'));

describe('sub-users page', () => {
  it('shows the pager from a total of 1; the owner row has no button; an empty name shows -', async () => {
    const view = openPage([OWNER, ANN], 1);
    expect(await screen.findByTestId('pager')).toHaveTextContent('共 1 条');
    expect(gets(view.requests)).toEqual(['/api/v1/sub-users?page=1&size=20']);
    const [ownerRow, annRow] = screen.getAllByTestId('member-row');
    expect(within(ownerRow).queryByRole('button')).toBeNull();
    expect(within(annRow).getAllByRole('cell')[1]).toHaveTextContent(/^-$/);
    expect(within(annRow).getByTestId('member-status-toggle')).toHaveTextContent('停用');
  });

  it('hides the pager and shows the empty text for a total of 0', async () => {
    openPage([], 0);
    expect(await screen.findByText('还没有子用户，点击右上角「新增子用户」创建')).toBeInTheDocument();
    expect(screen.queryByTestId('pager')).toBeNull();
  });

  it('says the list could not be loaded instead of that there are no sub-users', async () => {
    renderView(<SubUsersPage />, () => json(503, { error: 'unavailable' }));
    await waitFor(() => expect(screen.getByTestId('member-table-empty')).toHaveTextContent('列表加载失败，请点击刷新重试'));
    expect(screen.queryByText('还没有子用户，点击右上角「新增子用户」创建')).toBeNull();
  });

  it('shows only the page asked for last when an earlier page answers after it', async () => {
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const pageOf = (path: string) => Number(new URLSearchParams(path.split('?')[1]).get('page'));
    const view = renderView(<SubUsersPage />, async (_method, path) => {
      if (pageOf(path) === 2) await held;
      const member = { ...ANN, email: `page${pageOf(path)}@example.com` };
      return json(200, paged([member], 41, pageOf(path), 3));
    });
    await view.user.click(await screen.findByRole('button', { name: '2' }));
    await view.user.click(await screen.findByRole('button', { name: '3' }));
    expect(await screen.findByText('page3@example.com')).toBeInTheDocument();
    release();
    await waitFor(() => expect(view.requests).toHaveLength(3));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getAllByTestId('member-row').map((row) => within(row).getAllByRole('cell')[0].textContent)).toEqual(['page3@example.com']);
  });

  it('disabling asks with a red confirm; cancelling sends nothing; confirming reloads the current page', async () => {
    const view = openPage([ANN], 41, 3);
    await view.user.click(await screen.findByRole('button', { name: '3' }));
    await waitFor(() => expect(gets(view.requests)).toHaveLength(2));
    await view.user.click(screen.getByTestId('member-status-toggle'));
    let dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('停用后「ann@example.com」将立即无法登录与访问，确定停用？');
    expect(within(dialog).getByRole('button', { name: '确定' }).style.getPropertyValue('--button-bg')).toContain('red');
    await view.user.click(within(dialog).getByRole('button', { name: '取消' }));
    expect(view.requests.filter((r) => r.method === 'POST')).toEqual([]);
    await view.user.click(screen.getByTestId('member-status-toggle'));
    dialog = await screen.findByRole('dialog');
    await view.user.click(within(dialog).getByRole('button', { name: '确定' }));
    expect(await screen.findByText('操作成功')).toBeInTheDocument();
    await waitFor(() => expect(gets(view.requests)).toHaveLength(3));
    expect(view.requests.find((r) => r.method === 'POST')).toMatchObject({ url: expect.stringMatching(/\/sub-users\/7\/status$/), body: { status: 'disabled' } });
    expect(gets(view.requests)[2]).toBe('/api/v1/sub-users?page=3&size=20');
  });
});

describe('create dialog', () => {
  it.each([
    { name: 'empty e-mail', email: '', password: '12345678', message: '请输入账号' },
    { name: 'trailing space', email: 'a@b.co ', password: '12345678', message: '邮箱格式不正确' },
    { name: '7-character password', email: 'a@b.co', password: '1234567', message: '密码至少 8 位' },
  ])('refuses $name without a request', async ({ email, password, message }) => {
    const view = openPage([], 0);
    await view.user.click(await screen.findByTestId('sub-users-create'));
    if (email) await view.user.type(await screen.findByTestId('create-email'), email);
    await view.user.type(await screen.findByTestId('create-password'), password);
    await view.user.click(screen.getByTestId('create-submit'));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(view.requests.filter((r) => r.method === 'POST')).toEqual([]);
  });

  it('keeps typed values across closing, sends trimmed values without an empty name, then reloads page 1', async () => {
    const view = openPage([], 0);
    await view.user.click(await screen.findByTestId('sub-users-create'));
    await view.user.type(await screen.findByTestId('create-email'), 'new@example.com');
    await view.user.type(screen.getByTestId('create-display-name'), '   ');
    await view.user.type(screen.getByTestId('create-password'), '        ');
    await view.user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await view.user.click(screen.getByTestId('sub-users-create'));
    expect(await screen.findByTestId('create-email')).toHaveValue('new@example.com');
    await view.user.click(screen.getByTestId('create-submit'));
    expect(await screen.findByText('子用户创建成功')).toBeInTheDocument();
    expect(view.requests.find((r) => r.method === 'POST')?.body).toEqual({ email: 'new@example.com', password: '        ' });
    await waitFor(() => expect(gets(view.requests)).toEqual(['/api/v1/sub-users?page=1&size=20', '/api/v1/sub-users?page=1&size=20']));
    await view.user.click(screen.getByTestId('sub-users-create'));
    expect(await screen.findByTestId('create-email')).toHaveValue('');
  });
});
