import { screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { json } from '../../../shell/tests/renderApp';
import { RolesTab } from '../RolesTab';
import { renderView } from './renderView';

afterEach(() => vi.unstubAllGlobals());

/** The accessible names of the three role marks in the row of one permission. */
const marks = (code: string) => {
  const row = screen.getAllByRole('row').find((r) => within(r).queryAllByText(code).length > 0) as HTMLElement;
  return within(row).getAllByRole('img').map((mark) => mark.getAttribute('aria-label'));
};

describe('roles tab', () => {
  it('renders the answer: an empty label shows the code twice, a missing role holds nothing', async () => {
    renderView(<RolesTab />, () =>
      json(200, {
        permissions: [
          { code: 'TEAM_VIEW', label: '' },
          { code: 'BILLING', label: 'Billing' },
        ],
        roles: { owner: ['TEAM_VIEW', 'BILLING'], admin: ['TEAM_VIEW'], auditor: ['BILLING'] },
      }),
    );
    await waitFor(() => expect(screen.queryByTestId('roles-fallback')).toBeNull());
    const table = screen.getByTestId('roles-table');
    expect(within(table).getAllByText('TEAM_VIEW')).toHaveLength(2);
    expect(within(table).queryByText('AI_ACCOUNT_USE')).toBeNull();
    expect(marks('TEAM_VIEW')).toEqual(['TEAM_VIEW:owner', 'TEAM_VIEW:admin', 'TEAM_VIEW:none']);
    expect(marks('BILLING')).toEqual(['BILLING:owner', 'BILLING:none', 'BILLING:none']);
    expect(within(table).queryByText('auditor')).toBeNull();
  });

  it('keeps the fallback matrix and the yellow alert when the service fails', async () => {
    const view = renderView(<RolesTab />, () => json(503, { error: 'unavailable' }));
    await waitFor(() => expect(view.requests).toHaveLength(1));
    expect(view.requests[0].url).toMatch(/\/api\/v1\/team\/role-presets$/);
    expect(screen.getByTestId('roles-fallback')).toHaveTextContent('权限矩阵接口暂不可用，当前展示契约预置矩阵。');
    expect(marks('USAGE_VIEW')).toEqual(['USAGE_VIEW:owner', 'USAGE_VIEW:none', 'USAGE_VIEW:member']);
    expect(marks('SUB_ACCOUNT_MANAGE')).toEqual(['SUB_ACCOUNT_MANAGE:owner', 'SUB_ACCOUNT_MANAGE:admin', 'SUB_ACCOUNT_MANAGE:none']);
    expect(screen.getByText('用量查看')).toBeInTheDocument();
    expect(document.querySelector('.mantine-Notification-root')).toBeNull();
  });
});
