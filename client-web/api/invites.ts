import { apiRequest } from './client';
import type { InvitePreview } from './types';

export type InviteRef = { token: string } | { code: string };

export async function previewInvite(ref: InviteRef): Promise<InvitePreview> {
  const query = 'token' in ref ? `token=${encodeURIComponent(ref.token)}` : `code=${encodeURIComponent(ref.code)}`;
  const preview = await apiRequest<InvitePreview>(`/api/v1/team/invites/preview?${query}`, { auth: false });
  return preview ?? {};
}
