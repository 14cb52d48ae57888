import { listUserAiAccountBindPage, type Identifier, type UserAiAccountBind } from '../../../api/aiAccounts';
import type { SubUser } from '../../../api/team';

export const BIND_PAGE_SIZE = 100;
/** Pages of binds read for one account: 1000 members, more than a team holds. */
export const MAX_BIND_PAGES = 10;

/** Every bind of one account, page by page up to the bound above. */
export async function fetchAccountBinds(aiAccountId: Identifier): Promise<UserAiAccountBind[]> {
  const binds: UserAiAccountBind[] = [];
  for (let page = 1; page <= MAX_BIND_PAGES; page += 1) {
    const answer = await listUserAiAccountBindPage({ aiAccountId, page, size: BIND_PAGE_SIZE });
    binds.push(...answer.items);
    if (page >= answer.totalPages) break;
  }
  return binds;
}

/** One member as the dialog shows it: the bind that lets it use the account, if any. */
export interface AccessRow {
  member: SubUser;
  bind: UserAiAccountBind | undefined;
  /** The owner and admins use every account of the team; a bind adds nothing for them. */
  byRole: boolean;
}

export function accessRows(members: SubUser[], binds: UserAiAccountBind[]): AccessRow[] {
  const byUser = new Map(binds.map((bind) => [String(bind.userId), bind]));
  return members.map((member) => ({
    member,
    bind: byUser.get(String(member.id)),
    byRole: member.role === 'owner' || member.role === 'admin',
  }));
}
