import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UserAiAccountBind } from '../../../api/aiAccounts';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';
import { account, fakeService } from './fakeAccounts';

afterEach(() => vi.unstubAllGlobals());

const MEMBERS = [
  { id: 1, email: 'owner@x.test', role: 'owner', status: 'active' },
  { id: 2, email: 'ann@x.test', role: 'member', status: 'active' },
];

const ACTIONS = {
  owner: { role: 'owner', manage_members: true, change_members: [], change_roles: [], invite_roles: [], manage_ai_accounts: true, view_usage: true, view_team_usage: true, view_events: true, delete_account: true },
  member: { role: 'member', manage_members: false, change_members: [], change_roles: [], invite_roles: [], manage_ai_accounts: false, view_usage: true, view_team_usage: false, view_events: false, delete_account: false },
};

/** The list page over a stand-in that keeps binds, answering a grant with `grant`. */
function openWithBinds(role: keyof typeof ACTIONS, binds: UserAiAccountBind[], grant: () => Response | null = () => null) {
  saveSession('tok', { id: 1, email: 'owner@x.test' });
  const accounts = fakeService({ accounts: [account(7, { name: 'Team Codex' })], trashed: [], binds });
  const stub = serviceStub((method, path, body) => {
    const url = new URL(path, 'http://svc');
    if (url.pathname === '/api/v1/me/permissions') return json(200, ACTIONS[role]);
    if (url.pathname === '/api/v1/sub-users') return json(200, { items: MEMBERS, total: 2, totalPages: 1, page: 1 });
    if (method === 'GET' && url.pathname === '/api/v1/user-ai-account-binds') {
      return json(200, { items: binds, total: binds.length, totalPages: 1, page: 1 });
    }
    if (method === 'POST' && url.pathname === '/api/v1/user-ai-account-binds') {
      const refusal = grant();
      if (refusal) return refusal;
      const { aiAccountId, userId } = body as { aiAccountId: number; userId: number };
      const bind = { id: 50 + binds.length, aiAccountId, userId, userEmail: MEMBERS.find((m) => m.id === userId)?.email };
      binds.push(bind);
      return json(201, { bind });
    }
    return accounts(method, path, body);
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  renderApp('/main');
  return stub;
}

async function openAccess() {
  const row = (await screen.findByText('Team Codex')).closest('tr') as HTMLElement;
  fireEvent.click(within(row).getByTestId('access-manage'));
  return { row, dialog: await screen.findByTestId('access-dialog') };
}

const switchOf = (dialog: HTMLElement, email: string) => within(dialog).getByRole('switch', { name: `${email} 的使用权限` });

describe('access dialog', () => {
  it('grants a member from a row without assignees, and the avatars follow', async () => {
    const stub = openWithBinds('owner', []);
    const { row, dialog } = await openAccess();
    expect(await within(dialog).findByTestId('access-by-role')).toHaveTextContent('按角色可用全部账号');
    fireEvent.click(switchOf(dialog, 'ann@x.test'));
    await waitFor(() => expect(switchOf(dialog, 'ann@x.test')).toBeChecked());
    expect(stub.requests.find((r) => r.method === 'POST')?.body).toEqual({ aiAccountId: 7, userId: 2 });
    expect(await screen.findByText('已为 ann@x.test 开通使用权限')).toBeInTheDocument();
    await waitFor(() => expect(within(row).getByTestId('assigned-count')).toHaveTextContent('已分配 1 人'));
  });

  it('shows a refused grant and what the service holds', async () => {
    openWithBinds('owner', [], () => json(403, { error: 'forbidden' }));
    const { row, dialog } = await openAccess();
    fireEvent.click(await within(dialog).findByRole('switch'));
    expect(await screen.findByText('无权执行此操作')).toBeInTheDocument();
    await waitFor(() => expect(switchOf(dialog, 'ann@x.test')).not.toBeChecked());
    expect(within(row).queryByTestId('assignees')).toBeNull();
  });

  it('lets a member read who shares an account, without switches or the member list', async () => {
    const stub = openWithBinds('member', [
      { id: 3, aiAccountId: 7, userId: 2, userEmail: 'ann@x.test' },
      { id: 4, aiAccountId: 7, userId: 5, userEmail: 'bo@x.test' },
    ]);
    const { dialog } = await openAccess();
    await waitFor(() => expect(within(dialog).getAllByTestId('sharing-member').map((item) => item.textContent)).toEqual(['ann@x.test', 'bo@x.test']));
    expect(within(dialog).queryByRole('switch')).toBeNull();
    expect(stub.requests.some((r) => r.url.includes('/api/v1/sub-users'))).toBe(false);
  });
});
