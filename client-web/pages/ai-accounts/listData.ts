import {
  AI_ACCOUNT_PAGE_SIZE,
  BINDS_PER_REFRESH,
  listAiAccounts,
  listUserAiAccountBinds,
  type AiAccount,
  type AiAccountQuery,
  type UserAiAccountBind,
} from '../../api/aiAccounts';
import { getAiAccountCredential, type AiAccountCredential } from '../../api/credentials';

export type FilterTab = 'all' | 'active' | 'released';
export type SourceTab = 'local' | 'rental';

export interface AccountCounts {
  all: number;
  active: number;
  released: number;
}

export const ZERO_COUNTS: AccountCounts = { all: 0, active: 0, released: 0 };

/** Assignee short names by AI account id (ids as text, so numbers and strings meet). */
export type AssigneeMap = Map<string, string[]>;

export function listQuery(page: number, filter: FilterTab, search: string): AiAccountQuery {
  const query: AiAccountQuery = { page, size: AI_ACCOUNT_PAGE_SIZE };
  if (search) query.q = search;
  if (filter === 'released') query.trash = true;
  else if (filter === 'active') query.status = 'active';
  return query;
}

/**
 * The three filter counts. Nothing when all or active cannot be read; a bin count
 * that cannot be read counts as 0.
 */
export async function fetchCounts(): Promise<AccountCounts | null> {
  let all: number;
  let active: number;
  try {
    const [allPage, activePage] = await Promise.all([
      listAiAccounts({ page: 1, size: 1 }),
      listAiAccounts({ page: 1, size: 1, status: 'active' }),
    ]);
    all = allPage.total;
    active = activePage.total;
  } catch {
    return null;
  }
  const released = await listAiAccounts({ page: 1, size: 1, trash: true }).then(
    (binPage) => binPage.total,
    () => 0,
  );
  return { all, active, released };
}

function shortName(email: string | null | undefined): string {
  const local = (email ?? '').split('@')[0];
  return local || '?';
}

export function buildAssigneeMap(binds: UserAiAccountBind[]): AssigneeMap {
  const map: AssigneeMap = new Map();
  for (const bind of binds) {
    const key = String(bind.aiAccountId);
    const names = map.get(key) ?? [];
    names.push(shortName(bind.userEmail));
    map.set(key, names);
  }
  return map;
}

/** Nothing when the binds cannot be read, so the caller keeps the map it has. */
export async function fetchAssignees(): Promise<AssigneeMap | null> {
  try {
    return buildAssigneeMap(await listUserAiAccountBinds({ page: 1, size: BINDS_PER_REFRESH }));
  } catch {
    return null;
  }
}

/** Credential records by AI account id, for the accounts of a page that may hold one. */
export type CredentialMap = Map<string, AiAccountCredential>;

/** Only remote-sync accounts hold a team credential; one that cannot be read is left out. */
export async function fetchCredentials(items: AiAccount[]): Promise<CredentialMap> {
  const shared = items.filter((item) => item.usageScope === 'CLOUD_SYNC');
  const read = await Promise.all(
    shared.map((item) =>
      getAiAccountCredential(item.id).then(
        (credential): [string, AiAccountCredential] | null => (credential ? [String(item.id), credential] : null),
        () => null,
      ),
    ),
  );
  return new Map(read.filter((entry): entry is [string, AiAccountCredential] => entry !== null));
}
