import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';
import { dayEnd, dayStart, dayText } from '../span';

afterEach(() => vi.unstubAllGlobals());

const actions = (role: 'owner' | 'admin' | 'member') => ({
  role,
  manage_members: role !== 'member',
  change_members: [],
  change_roles: [],
  invite_roles: [],
  manage_ai_accounts: role !== 'member',
  view_usage: true,
  view_team_usage: role !== 'member',
  view_events: role !== 'member',
  delete_account: role === 'owner',
});

const TEAM_USAGE = {
  tokens: { input: 30, output: 7 },
  count: 3,
  byMember: [
    { userId: 1, tokens: { input: 10 }, count: 1 },
    { userId: 2, tokens: { input: 20, output: 7 }, count: 2 },
    { userId: 9, tokens: {}, count: 0 },
  ],
  byAiAccount: [
    { aiAccountId: null, tokens: { input: 10 }, count: 1 },
    { aiAccountId: 7, tokens: { input: 20, output: 7 }, count: 2 },
  ],
  byModel: [
    { model: '', tokens: { input: 10 }, count: 1 },
    { model: 'gpt-x', tokens: { input: 20, output: 7 }, count: 2 },
  ],
  byDay: [{ day: dayText(0), tokens: { input: 30, output: 7 }, count: 3 }],
};

const NO_BUDGET = { month: '2027-01', monthlyTokens: null, used: 0, reserved: 0, remaining: null };

function openUsage(role: 'owner' | 'admin' | 'member', budget: unknown = NO_BUDGET) {
  saveSession('tok', { id: 1, email: 'owner@x.test' });
  const stub = serviceStub((_method, path) => {
    const url = new URL(path, 'http://svc');
    switch (url.pathname) {
      case '/api/v1/me/permissions':
        return json(200, actions(role));
      case '/api/v1/sub-users/1/budget':
        return json(200, { budget });
      case '/api/v1/usage/team':
        return json(200, TEAM_USAGE);
      case '/api/v1/sub-users':
        return json(200, { items: [{ id: 2, email: 'ann@x.test', display_name: 'Ann', status: 'active' }], total: 1, totalPages: 1, page: 1 });
      case '/api/v1/ai-accounts':
        return json(200, { items: [{ id: 7, name: 'Team Codex' }], total: 1, totalPages: 1, page: 1 });
      case '/api/v1/usage/summary':
        return json(200, { tokens: {}, count: 0 });
      default:
        return json(200, { items: [], total: 0 });
    }
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  renderApp('/main/codex-usage');
  return { ...stub, user: userEvent.setup() };
}

const rowTexts = (testId: string) =>
  within(screen.getByTestId(testId))
    .getAllByTestId('team-usage-row')
    .map((row) => [...row.querySelectorAll('td')].slice(0, 3).map((cell) => cell.textContent));

describe('team usage', () => {
  it.each(['owner', 'admin'] as const)('offers the %s the team view: sums named from the lists, days in local time', async (role) => {
    const view = openUsage(role);
    await view.user.click(await screen.findByRole('tab', { name: '团队用量' }));
    await screen.findByTestId('team-usage');
    expect(rowTexts('team-usage-members')).toEqual([
      ['owner@x.test', '1', '10'],
      ['Ann', '2', '20'],
      ['成员 #9', '0', '0'],
    ]);
    expect(rowTexts('team-usage-accounts')).toEqual([
      ['无 AI 账号', '1', '10'],
      ['Team Codex', '2', '20'],
    ]);
    expect(rowTexts('team-usage-models')).toEqual([
      ['（无）', '1', '10'],
      ['gpt-x', '2', '20'],
    ]);
    expect(screen.getByRole('img', { name: '每日 tokens 图表（按类型）' })).toBeInTheDocument();
    const team = view.requests.map((r) => new URL(r.url)).find((u) => u.pathname === '/api/v1/usage/team');
    const from = dayStart(dayText(-6));
    expect(team?.search).toBe(`?from=${from}&to=${dayEnd(dayText(0))}&utcOffset=${-new Date(from * 1000).getTimezoneOffset()}`);
  });

  it('shows a member its own usage with no team view', async () => {
    const view = openUsage('member');
    await screen.findByTestId('usage-footer');
    expect(screen.queryByRole('tab')).toBeNull();
    expect(view.requests.some((r) => r.url.includes('/api/v1/usage/team'))).toBe(false);
  });

  it.each([
    { name: 'a budget', budget: { month: '2027-01', monthlyTokens: 5000, used: 1200, reserved: 300, remaining: 3500 }, text: `本月剩余 ${(3500).toLocaleString()} / ${(5000).toLocaleString()} tokens` },
    { name: 'no budget', budget: NO_BUDGET, text: '未为你设置月度预算' },
  ])('shows the remaining monthly tokens with $name', async ({ budget, text }) => {
    openUsage('member', budget);
    expect(await screen.findByTestId('usage-budget-value')).toHaveTextContent(text);
  });

  it('says the team view could not be loaded when the service refuses it', async () => {
    saveSession('tok', { id: 1, email: 'owner@x.test' });
    const stub = serviceStub((_method, path) => {
      const url = new URL(path, 'http://svc');
      if (url.pathname === '/api/v1/me/permissions') return json(200, actions('admin'));
      if (url.pathname === '/api/v1/usage/team') return json(403, { error: 'forbidden' });
      return json(200, { items: [], total: 0, totalPages: 1, page: 1 });
    });
    vi.stubGlobal('fetch', stub.fetchStub);
    renderApp('/main/codex-usage');
    await userEvent.setup().click(await screen.findByRole('tab', { name: '团队用量' }));
    await waitFor(() => expect(screen.getByTestId('team-usage-failed')).toBeInTheDocument());
  });
});
