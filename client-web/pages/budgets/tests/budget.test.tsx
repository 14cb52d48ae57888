import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TokenBudget } from '../../../api/budgets';
import { saveSession } from '../../../api/storage';
import type { SubUser } from '../../../api/team';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';
import { account, fakeService } from '../../ai-accounts/tests/fakeAccounts';
import { MembersTab } from '../../team/MembersTab';
import { paged, renderView } from '../../team/tests/renderView';
import { parseBudget } from '../budgetInput';

afterEach(() => vi.unstubAllGlobals());

const budgetOf = (monthlyTokens: number | null, used = 0): TokenBudget => ({
  month: '2027-01',
  monthlyTokens,
  used,
  reserved: 0,
  remaining: monthlyTokens === null ? null : Math.max(0, monthlyTokens - used),
});

const n = (value: number) => value.toLocaleString();

describe('budget field text', () => {
  it.each([
    { name: 'empty means no budget', text: '  ', value: null },
    { name: 'zero', text: '0', value: 0 },
    { name: 'a whole number, trimmed', text: ' 5000 ', value: 5000 },
    { name: 'the largest', text: String(Number.MAX_SAFE_INTEGER), value: Number.MAX_SAFE_INTEGER },
    { name: 'past the largest', text: '9007199254740992', value: undefined },
    { name: 'negative', text: '-1', value: undefined },
    { name: 'a fraction', text: '1.5', value: undefined },
    { name: 'letters', text: '12k', value: undefined },
  ])('$name', ({ text, value }) => {
    expect(parseBudget(text)).toBe(value);
  });
});

const OWNER: SubUser = { id: 1, email: 'owner@example.com', role: 'owner', status: 'active', budget: budgetOf(null) };
const BO: SubUser = { id: 8, email: 'bo@example.com', role: 'member', status: 'active', budget: budgetOf(5000, 1200) };

function openMembers(put: (body: unknown) => Response) {
  return renderView(<MembersTab />, (method, path, body) => {
    if (method === 'GET' && path.startsWith('/api/v1/sub-users')) return json(200, paged([OWNER, BO], 2));
    if (method === 'PUT' && path === '/api/v1/sub-users/8/budget') return put(body);
    return json(200, { items: [] });
  });
}

const memberLoads = (requests: { method: string; url: string }[]) => requests.filter((r) => r.method === 'GET' && r.url.includes('/sub-users?'));

describe('member budgets', () => {
  it('shows the remaining budget on the row, none for the owner, and sets it in the dialog', async () => {
    const view = openMembers((body) => json(200, { budget: budgetOf((body as { monthlyTokens: number }).monthlyTokens, 1200) }));
    const rows = await screen.findAllByTestId('member-row');
    expect(within(rows[0]).getByTestId('member-budget')).toHaveTextContent(/^-$/);
    expect(within(rows[0]).queryByTestId('member-budget-set')).toBeNull();
    expect(within(rows[1]).getByTestId('member-budget')).toHaveTextContent(`剩余 ${n(3800)} / ${n(5000)}`);
    fireEvent.click(within(rows[1]).getByTestId('member-budget-set'));
    const dialog = await screen.findByRole('dialog', { name: 'bo@example.com 的月度预算' });
    expect(within(dialog).getByTestId('budget-input')).toHaveValue('5000');
    expect(within(dialog).getByTestId('budget-usage')).toHaveTextContent(`2027-01：已用 ${n(1200)}，剩余 ${n(3800)} / ${n(5000)}`);
    fireEvent.change(within(dialog).getByTestId('budget-input'), { target: { value: '9000' } });
    fireEvent.click(within(dialog).getByTestId('budget-save'));
    expect(await screen.findByText('预算已保存')).toBeInTheDocument();
    expect(view.requests.find((r) => r.method === 'PUT')).toMatchObject({ body: { monthlyTokens: 9000 } });
    expect(within(dialog).getByTestId('budget-usage')).toHaveTextContent(`剩余 ${n(7800)} / ${n(9000)}`);
    await waitFor(() => expect(memberLoads(view.requests)).toHaveLength(2));
  });

  it('removes the budget with an empty field', async () => {
    const view = openMembers(() => json(200, { budget: budgetOf(null, 1200) }));
    fireEvent.click(within((await screen.findAllByTestId('member-row'))[1]).getByTestId('member-budget-set'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByTestId('budget-input'), { target: { value: '' } });
    fireEvent.click(within(dialog).getByTestId('budget-save'));
    await waitFor(() => expect(within(dialog).getByTestId('budget-usage')).toHaveTextContent(`已用 ${n(1200)}，未设预算`));
    expect(view.requests.find((r) => r.method === 'PUT')).toMatchObject({ body: { monthlyTokens: null } });
  });

  it('refuses a text that is no whole number without a request, and shows the service refusal', async () => {
    const view = openMembers(() => json(403, { error: 'sub_forbidden' }));
    fireEvent.click(within((await screen.findAllByTestId('member-row'))[1]).getByTestId('member-budget-set'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByTestId('budget-input'), { target: { value: '12k' } });
    fireEvent.click(within(dialog).getByTestId('budget-save'));
    expect(await within(dialog).findByText('请输入 0 或更大的整数 tokens')).toBeInTheDocument();
    expect(view.requests.filter((r) => r.method === 'PUT')).toEqual([]);
    fireEvent.change(within(dialog).getByTestId('budget-input'), { target: { value: '10' } });
    fireEvent.click(within(dialog).getByTestId('budget-save'));
    await waitFor(() => expect(view.requests.filter((r) => r.method === 'PUT')).toHaveLength(1));
    expect(within(dialog).getByTestId('budget-input')).toHaveValue('10');
    expect(within(dialog).getByTestId('budget-usage')).toHaveTextContent(`剩余 ${n(3800)} / ${n(5000)}`);
  });
});

const ADMIN_ACTIONS = {
  role: 'admin',
  manage_members: true,
  change_members: ['member'],
  change_roles: [],
  invite_roles: ['member'],
  manage_ai_accounts: true,
  view_usage: true,
  view_team_usage: true,
  view_events: true,
  delete_account: false,
};

function openAccountsAsAdmin() {
  saveSession('tok', { id: 1, email: 'owner@x.test' });
  const accounts = fakeService({ accounts: [account(7, { name: 'Team Codex', budget: budgetOf(1000, 250) })], trashed: [], binds: [] });
  const stub = serviceStub((method, path, body) => {
    if (path === '/api/v1/me/permissions') return json(200, ADMIN_ACTIONS);
    if (method === 'PUT' && path === '/api/v1/ai-accounts/7/budget') return json(200, { budget: budgetOf(2000, 250) });
    return accounts(method, path, body);
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  renderApp('/main');
  return stub;
}

async function openEdit() {
  const row = (await screen.findByText('Team Codex')).closest('tr') as HTMLElement;
  fireEvent.click(within(row).getByTestId('row-more'));
  fireEvent.click(await screen.findByRole('menuitem', { name: '编辑' }));
  return screen.findByRole('dialog');
}

describe('AI account budget', () => {
  it('lets an admin set the account budget in the dialog and shows used and remaining', async () => {
    const stub = openAccountsAsAdmin();
    const section = within(await openEdit()).getByTestId('ai-account-budget');
    expect(within(section).getByTestId('budget-usage')).toHaveTextContent(`已用 250，剩余 750 / ${n(1000)}`);
    fireEvent.change(within(section).getByTestId('budget-input'), { target: { value: '2000' } });
    fireEvent.click(within(section).getByTestId('budget-save'));
    await waitFor(() => expect(within(section).getByTestId('budget-usage')).toHaveTextContent(`剩余 ${n(1750)} / ${n(2000)}`));
    expect(stub.requests.find((r) => r.method === 'PUT')).toMatchObject({ url: expect.stringMatching(/\/ai-accounts\/7\/budget$/), body: { monthlyTokens: 2000 } });
  });
});

describe('who may set a member budget', () => {
  it('offers an admin the budget of members only, as for their status', async () => {
    saveSession('tok', { id: 3, email: 'ad@example.com' });
    const AD: SubUser = { id: 3, email: 'ad@example.com', role: 'admin', status: 'active', budget: budgetOf(null) };
    const stub = serviceStub((_method, path) => {
      if (path === '/api/v1/me/permissions') return json(200, ADMIN_ACTIONS);
      if (path.startsWith('/api/v1/sub-users')) return json(200, paged([OWNER, AD, BO], 3));
      return json(200, { items: [] });
    });
    vi.stubGlobal('fetch', stub.fetchStub);
    renderApp('/main/team');
    const rows = await screen.findAllByTestId('member-row');
    expect(rows.map((row) => within(row).queryByTestId('member-budget-set') !== null)).toEqual([false, false, true]);
    expect(within(rows[1]).getByTestId('member-budget')).toHaveTextContent('未设预算');
  });
});
