import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TeamInvite } from '../../../api/invitations';
import { json } from '../../../shell/tests/renderApp';
import { InviteDialog } from '../InviteDialog';
import { renderView } from './renderView';

afterEach(() => vi.unstubAllGlobals());

const MEMBER_INVITE: TeamInvite = { id: 1, short_code: 'ABCD2345', role: 'member', status: 'active', expires_at: 1893456000 };
// What an admin is shown of the owner's admin invitation.
const ADMIN_INVITE: TeamInvite = { id: 2, short_code: null, role: 'admin', status: 'active', expires_at: 1893456000 };

describe('invitation dialog', () => {
  it('lists an admin invitation without a code as visible to the owner only', async () => {
    const view = renderView(<InviteDialog opened onClose={() => {}} onInvitesChanged={() => {}} />, (method, path) =>
      method === 'GET' && path === '/api/v1/team/invites' ? json(200, { items: [MEMBER_INVITE, ADMIN_INVITE] }) : json(404, {}),
    );
    const rows = await screen.findAllByTestId('invite-row');
    expect(rows[0]).toHaveTextContent('ABCD2345');
    expect(rows[1]).toHaveTextContent('仅所有者可见');
    await view.user.click(within(rows[1]).getByTestId('invite-revoke'));
    expect(await screen.findByRole('dialog', { name: /撤销/ })).toHaveTextContent('【仅所有者可见】');
  });
});
