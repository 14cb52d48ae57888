import { afterEach, describe, expect, it, vi } from 'vitest';
import { API_ORIGIN } from '../config';
import { createTeamInvite, listTeamInvites, revokeTeamInvite } from '../invitations';
import {
  batchCreateSubUsers,
  createSubUser,
  getRolePresets,
  listSubUsers,
  removeSubUser,
  setSubUserRole,
  setSubUserStatus,
} from '../team';
import { getUsageSummary, listUsageRecords } from '../usage';

interface Sent {
  url: string;
  method: string;
  body: unknown;
}

function stubService(answer: unknown): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url: url.slice(API_ORIGIN.length), method: init.method ?? 'GET', body: init.body && JSON.parse(init.body as string) });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return sent;
}

afterEach(() => vi.unstubAllGlobals());

describe('team and usage operations', () => {
  it.each([
    { name: 'list with defaults', call: () => listSubUsers(), sent: { method: 'GET', url: '/api/v1/sub-users?page=1&size=20' } },
    { name: 'list page 3', call: () => listSubUsers(3, 5), sent: { method: 'GET', url: '/api/v1/sub-users?page=3&size=5' } },
    {
      name: 'create without display name',
      call: () => createSubUser({ email: 'a@b.co', password: 'p', displayName: '' }),
      sent: { method: 'POST', url: '/api/v1/sub-users', body: { email: 'a@b.co', password: 'p' } },
    },
    {
      name: 'create with display name',
      call: () => createSubUser({ email: 'a@b.co', password: 'p', displayName: 'Ann' }),
      sent: { method: 'POST', url: '/api/v1/sub-users', body: { email: 'a@b.co', password: 'p', display_name: 'Ann' } },
    },
    { name: 'status', call: () => setSubUserStatus(7, 'disabled'), sent: { method: 'POST', url: '/api/v1/sub-users/7/status', body: { status: 'disabled' } } },
    { name: 'role', call: () => setSubUserRole('7', 'admin'), sent: { method: 'PATCH', url: '/api/v1/sub-users/7/role', body: { role: 'admin' } } },
    { name: 'remove', call: () => removeSubUser(7), sent: { method: 'DELETE', url: '/api/v1/sub-users/7' } },
    {
      name: 'batch',
      call: () => batchCreateSubUsers({ items: [{ display_name: 'A' }], password_mode: 'RANDOM' }),
      sent: { method: 'POST', url: '/api/v1/sub-users/batch', body: { items: [{ display_name: 'A' }], password_mode: 'RANDOM' } },
    },
    { name: 'role presets', call: () => getRolePresets(), sent: { method: 'GET', url: '/api/v1/team/role-presets' } },
    { name: 'create invite', call: () => createTeamInvite('member'), sent: { method: 'POST', url: '/api/v1/team/invites', body: { role: 'member' } } },
    { name: 'list invites', call: () => listTeamInvites(), sent: { method: 'GET', url: '/api/v1/team/invites' } },
    { name: 'revoke invite', call: () => revokeTeamInvite(4), sent: { method: 'DELETE', url: '/api/v1/team/invites/4' } },
    { name: 'usage summary', call: () => getUsageSummary(100, 200), sent: { method: 'GET', url: '/api/v1/usage/summary?from=100&to=200' } },
    { name: 'usage records', call: () => listUsageRecords(100, 200), sent: { method: 'GET', url: '/api/v1/usage/records?from=100&to=200&limit=500' } },
  ])('$name', async ({ call, sent }) => {
    const requests = stubService({});
    await call();
    expect(requests).toEqual([{ body: undefined, ...sent }]);
  });

  it('answers empty lists when the service leaves items out', async () => {
    stubService({});
    await expect(batchCreateSubUsers({ items: [], password_mode: 'RANDOM' })).resolves.toEqual([]);
    await expect(listTeamInvites()).resolves.toEqual([]);
  });
});
