import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SubUser } from '../../../api/team';
import { json } from '../../../shell/tests/renderApp';
import { MembersTab } from '../MembersTab';
import { paged, renderView } from './renderView';

afterEach(() => vi.unstubAllGlobals());

const OWNER: SubUser = { id: 1, email: 'owner@example.com', role: 'owner', status: 'active' };
const BO: SubUser = { id: 8, email: 'bo@example.com', role: 'member', status: 'active' };
const NO_ROLE: SubUser = { id: 9, email: 'cy@example.com', status: 'disabled' };

type Handler = Parameters<typeof renderView>[1];

function openTab(extra: Handler = () => json(200, { ok: true })) {
  return renderView(<MembersTab />, (method, path, body) => {
    if (method === 'GET' && path.startsWith('/api/v1/sub-users')) return json(200, paged([OWNER, BO, NO_ROLE], 3));
    if (method === 'GET' && path === '/api/v1/team/invites') return json(200, { items: [] });
    return extra(method, path, body);
  });
}

const listLoads = (requests: { method: string; url: string }[]) =>
  requests.filter((r) => r.method === 'GET' && r.url.includes('/sub-users')).map((r) => r.url.replace(/^.*\?/, ''));

describe('members tab', () => {
  it('offers no controls on the owner row and a member badge for an absent role', async () => {
    openTab();
    const rows = await screen.findAllByTestId('member-row');
    expect(within(rows[0]).queryByRole('button')).toBeNull();
    expect(within(rows[0]).queryByTestId('member-role-select')).toBeNull();
    expect(within(rows[0]).getByText('所有者')).toBeInTheDocument();
    expect(within(rows[2]).queryByTestId('member-role-select')).toBeNull();
    expect(within(rows[2]).getByText('成员')).toBeInTheDocument();
    expect(within(rows[2]).getByTestId('member-status-toggle')).toHaveTextContent('启用');
  });

  it('asks before a role change with the new role text; cancel keeps the stored role, confirm sends and reloads', async () => {
    const view = openTab();
    const select = within((await screen.findAllByTestId('member-row'))[1]).getByTestId('member-role-select');
    const pick = async () => {
      await view.user.click(select);
      await view.user.click(await screen.findByRole('option', { name: '管理员' }));
    };
    await pick();
    let dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('确定将成员【bo@example.com】的角色改为「管理员」吗？');
    await view.user.click(within(dialog).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(select).toHaveValue('成员');
    await pick();
    dialog = await screen.findByRole('dialog');
    await view.user.click(within(dialog).getByRole('button', { name: '确认' }));
    expect(await screen.findByText('成员角色已更新')).toBeInTheDocument();
    expect(view.requests.find((r) => r.method === 'PATCH')).toMatchObject({ url: expect.stringMatching(/\/sub-users\/8\/role$/), body: { role: 'admin' } });
    await waitFor(() => expect(listLoads(view.requests)).toHaveLength(2));
  });

  it('says the list could not be loaded instead of that the team has no members', async () => {
    renderView(<MembersTab />, (_method, path) =>
      path.startsWith('/api/v1/sub-users') ? json(503, { error: 'service_unavailable' }) : json(200, { items: [] }),
    );
    await waitFor(() => expect(screen.getByTestId('member-table-empty')).toHaveTextContent('列表加载失败，请点击刷新重试'));
  });

  it('removes a member after a red confirmation', async () => {
    const view = openTab();
    await view.user.click(within((await screen.findAllByTestId('member-row'))[1]).getByTestId('member-remove'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('移除后成员【bo@example.com】将无法登录');
    expect(within(dialog).getByRole('button', { name: '确认移除' }).style.getPropertyValue('--button-bg')).toContain('red');
    await view.user.click(within(dialog).getByRole('button', { name: '确认移除' }));
    expect(await screen.findByText('成员已移除')).toBeInTheDocument();
    expect(view.requests.find((r) => r.method === 'DELETE')?.url).toMatch(/\/api\/v1\/sub-users\/8$/);
  });
});

describe('batch creation', () => {
  it('keeps rows across openings, never removes the lone row and stops at 50 rows', async () => {
    const view = openTab();
    await view.user.click(await screen.findByTestId('members-batch'));
    expect(await screen.findByRole('button', { name: '移除本行' })).toBeDisabled();
    await view.user.type(screen.getByTestId('batch-name'), 'Kept');
    await view.user.click(screen.getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await view.user.click(screen.getByTestId('members-batch'));
    expect(await screen.findByTestId('batch-name')).toHaveValue('Kept');
    for (let i = 1; i < 50; i += 1) fireEvent.click(screen.getByTestId('batch-add-row'));
    expect(screen.getAllByTestId('batch-row')).toHaveLength(50);
    await view.user.click(screen.getByTestId('batch-add-row'));
    expect(await screen.findByText('单批最多 50 个成员')).toBeInTheDocument();
    expect(screen.getAllByTestId('batch-row')).toHaveLength(50);
  });

  it('shows every message at once and sends nothing', async () => {
    const view = openTab();
    await view.user.click(await screen.findByTestId('members-batch'));
    await view.user.click(await screen.findByTestId('batch-add-row'));
    const emails = screen.getAllByTestId('batch-email');
    await view.user.type(emails[1], 'bad mail');
    await view.user.click(screen.getByText('固定密码'));
    const fixedPassword = await screen.findByTestId('batch-fixed-password');
    expect(fixedPassword).toHaveAttribute('placeholder', '至少 8 位密码');
    await view.user.type(fixedPassword, '1234567');
    await view.user.click(screen.getByTestId('batch-submit'));
    expect(await screen.findAllByText('请输入显示名称')).toHaveLength(2);
    expect(screen.getByText('邮箱格式不正确')).toBeInTheDocument();
    expect(screen.getByText('固定密码至少 8 位')).toBeInTheDocument();
    expect(view.requests.filter((r) => r.method === 'POST')).toEqual([]);
  });

  it('shows the created members, loads page 1 and reopens empty in random mode to create more', async () => {
    const created = [{ email: 'm1@team.local', display_name: 'M1', password: 'Pw-1', role: 'member' }];
    const view = openTab((method, path) => (method === 'POST' && path === '/api/v1/sub-users/batch' ? json(201, { items: created }) : json(404, {})));
    await view.user.click(await screen.findByTestId('members-batch'));
    await view.user.type(await screen.findByTestId('batch-name'), '  M1 ');
    await view.user.click(screen.getByText('固定密码'));
    await view.user.type(await screen.findByTestId('batch-fixed-password'), 'typed-but-unused');
    await view.user.click(screen.getByText('随机密码'));
    await view.user.click(screen.getByTestId('batch-submit'));
    const table = await screen.findByTestId('created-table');
    expect(within(table).getByText('Pw-1')).toBeInTheDocument();
    expect(table.closest('.mantine-Modal-root')).toHaveStyle({ '--modal-size': 'var(--modal-size-xl)' });
    expect(view.requests.find((r) => r.method === 'POST')?.body).toEqual({ items: [{ display_name: 'M1' }], password_mode: 'RANDOM' });
    await waitFor(() => expect(listLoads(view.requests)).toEqual(['page=1&size=20', 'page=1&size=20']));
    await view.user.click(screen.getByTestId('created-continue'));
    expect(await screen.findByTestId('batch-name')).toHaveValue('');
    expect(screen.queryByTestId('batch-fixed-password')).toBeNull();
    expect(screen.getAllByTestId('batch-row')).toHaveLength(1);
  });
});

describe('invitation dialog', () => {
  it('away from the service (the desktop client) shows the service\'s link and says whose address it is', async () => {
    const link = 'http://0.0.0.0:8787/#/auth?invite=tok';
    const invite = { id: 6, short_code: 'EF56GH78', role: 'member', status: 'active', expires_at: 1900000000, used_at: null, invite_url: link };
    const view = openTab((method, path) => (method === 'POST' && path === '/api/v1/team/invites' ? json(201, invite) : json(404, {})));
    await view.user.click(await screen.findByTestId('members-invite'));
    await view.user.click(await screen.findByTestId('invite-create'));
    expect(await screen.findByTestId('invite-url')).toHaveValue(link);
    expect(screen.getByTestId('invite-link-note')).toHaveTextContent('服务的 --public-url 设置');
  });

  it('shows the created panel only in the opening that created it and keeps the role', async () => {
    const invite = { id: 5, short_code: 'AB12CD34', role: 'admin', status: 'active', expires_at: 1900000000, used_at: null };
    const view = openTab((method, path, body) =>
      method === 'POST' && path === '/api/v1/team/invites' ? json(201, { ...invite, role: (body as { role: string }).role }) : json(404, {}),
    );
    await view.user.click(await screen.findByTestId('members-invite'));
    expect(await screen.findByText('暂无邀请记录，生成一条邀请链接发送给成员即可')).toBeInTheDocument();
    await view.user.click(screen.getByTestId('invite-role'));
    await view.user.click(await screen.findByRole('option', { name: '管理员' }));
    await view.user.click(screen.getByTestId('invite-create'));
    expect(await screen.findByTestId('invite-code')).toHaveValue('AB12CD34');
    expect(screen.getByTestId('invite-url')).toHaveValue('');
    expect(view.requests.find((r) => r.method === 'POST')?.body).toEqual({ role: 'admin' });
    await waitFor(() => expect(listLoads(view.requests)).toHaveLength(2));
    await view.user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await view.user.click(screen.getByTestId('members-invite'));
    expect(await screen.findByTestId('invite-role')).toHaveValue('管理员');
    expect(screen.queryByTestId('invite-created')).toBeNull();
  });
});
