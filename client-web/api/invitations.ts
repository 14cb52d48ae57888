import { apiRequest } from './client';
import type { AssignableRole } from './team';

export type InviteStatus = 'active' | 'used' | 'revoked' | 'expired';

export interface TeamInvite {
  id: string | number;
  short_code: string;
  role: AssignableRole;
  status: InviteStatus | string;
  expires_at: number;
  used_at?: number | null;
  /** Only present in the answer to a creation. */
  invite_url?: string;
}

export async function createTeamInvite(role: AssignableRole): Promise<TeamInvite> {
  return (await apiRequest<TeamInvite>('/api/v1/team/invites', { method: 'POST', body: { role } })) as TeamInvite;
}

export async function listTeamInvites(): Promise<TeamInvite[]> {
  const answer = await apiRequest<{ items?: TeamInvite[] }>('/api/v1/team/invites');
  return answer?.items ?? [];
}

export async function revokeTeamInvite(id: TeamInvite['id']): Promise<void> {
  await apiRequest(`/api/v1/team/invites/${id}`, { method: 'DELETE' });
}
