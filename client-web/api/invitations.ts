import { apiRequest } from './client';
import type { AssignableRole } from './team';
import type { InvitePreview } from './types';

/** An invitation as the sign-in page names it: by the link's token or by its short code. */
export type InviteRef = { token: string } | { code: string };

export async function previewInvite(ref: InviteRef): Promise<InvitePreview> {
  const query = 'token' in ref ? `token=${encodeURIComponent(ref.token)}` : `code=${encodeURIComponent(ref.code)}`;
  const preview = await apiRequest<InvitePreview>(`/api/v1/team/invites/preview?${query}`, { auth: false });
  return preview ?? {};
}

export type InviteStatus = 'active' | 'used' | 'revoked' | 'expired';

export interface TeamInvite {
  id: string | number;
  /** Null on an admin invitation listed to an admin: only the owner hands out admin rights. */
  short_code: string | null;
  role: AssignableRole;
  status: InviteStatus | string;
  expires_at: number;
  used_at?: number | null;
  /** Only present in the answer to a creation. */
  invite_url?: string;
}

export interface InvitationLink {
  url: string;
  /** The service's own link, whose address is what the service was told (or its listen address). */
  fromService: boolean;
}

function inviteToken(serviceLink: string): string | null {
  try {
    const { hash } = new URL(serviceLink);
    return new URLSearchParams(hash.slice(hash.indexOf('?') + 1)).get('invite') || null;
  } catch {
    return null;
  }
}

/**
 * The link to hand out. On a page the service serves, members reach the client where this user
 * does, so the link opens this page; elsewhere (the desktop client) only the service's link is known.
 */
export function invitationLink(
  serviceLink: string,
  servedByService: boolean,
  page: { origin: string; pathname: string },
): InvitationLink {
  const token = servedByService ? inviteToken(serviceLink) : null;
  if (!token) return { url: serviceLink, fromService: true };
  return { url: `${page.origin}${page.pathname}#/auth?invite=${encodeURIComponent(token)}`, fromService: false };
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
