import { apiRequest } from './client';
import type { MemberRole } from './team';

/** What the signed-in user may do, as the service decides it (GET /api/v1/me/permissions). */
export interface AllowedActions {
  role: MemberRole;
  /** Listing and creating members, batches, listing and revoking invitations. */
  manage_members: boolean;
  /** Roles whose holders the user may disable, enable or remove. */
  change_members: MemberRole[];
  /** Roles whose holders the user may give another role. */
  change_roles: MemberRole[];
  /** Roles the user may invite with. */
  invite_roles: MemberRole[];
  /** Creating, changing, pinning, trashing, restoring and deleting AI accounts and groups. */
  manage_ai_accounts: boolean;
  view_usage: boolean;
  /** Reading the team's usage by member, AI account, model and day. */
  view_team_usage: boolean;
  /** Reading and exporting the team's event log. */
  view_events: boolean;
  delete_account: boolean;
}

export async function getMyPermissions(): Promise<AllowedActions> {
  return (await apiRequest<AllowedActions>('/api/v1/me/permissions')) as AllowedActions;
}
