import { apiRequest } from './client';
import type { TokenBudget } from './budgets';
import type { PagedList } from './types';

export type Identifier = string | number;
export type Revision = string | number;

export type AiType = 'codex' | 'claude' | 'workbuddy';
export type AiPlatform = 'chatgpt' | 'claude' | 'workbuddy';
export type AccountType = 'SELF_BUILT' | 'REMOTE';
export type UsageScope = 'LOCAL' | 'CLOUD_SYNC';
export type DevTool = 'WEB' | 'CLI' | 'CODEX_APP' | 'CLAUDE_APP' | 'WORKBUDDY_APP';

export const AI_TYPES: AiType[] = ['codex', 'claude', 'workbuddy'];
export const AI_PLATFORMS: AiPlatform[] = ['chatgpt', 'claude', 'workbuddy'];
export const DEV_TOOLS: DevTool[] = ['WEB', 'CLI', 'CODEX_APP', 'CLAUDE_APP', 'WORKBUDDY_APP'];

export const AI_ACCOUNT_PAGE_SIZE = 20;
export const LOCAL_ACCOUNT_CAPACITY = 1000;
export const BINDS_PER_REFRESH = 100;
export const GROUP_PAGE_SIZE = 20;

export interface ProxyCheck {
  exitIp?: string | null;
  latencyMs?: number | null;
}

export interface AiAccount {
  id: Identifier;
  name: string;
  account: string;
  aiType: string;
  platform: string | null;
  accountType: string;
  usageScope: string;
  supportedDevTools?: string[];
  autoRenew: boolean;
  pinned: boolean;
  revision: Revision;
  proxyCheck?: ProxyCheck | null;
  lastLaunchedAt: number | null;
  budget?: TokenBudget;
}

/** The eight fields a user edits; the service stores and returns the rest. */
export interface AiAccountFields {
  name: string;
  account: string;
  aiType: string;
  platform: string | null;
  accountType: string;
  usageScope: string;
  supportedDevTools: string[];
  autoRenew: boolean;
}

export interface AiAccountGroup {
  id: Identifier;
  name: string;
  accountCount: number;
  createdAt?: number | null;
  updatedAt?: number | null;
  revision: Revision;
}

export interface UserAiAccountBind {
  id?: Identifier;
  aiAccountId: Identifier;
  userId?: Identifier;
  userEmail?: string | null;
  createdAt?: number | null;
}

export interface AiAccountQuery {
  page?: number;
  size?: number;
  q?: string;
  aiType?: string;
  status?: string;
  accountType?: string;
  usageScope?: string;
  groupId?: Identifier;
  pinned?: boolean;
  trash?: boolean;
}

export interface BindQuery {
  aiAccountId?: Identifier;
  userId?: Identifier;
  page: number;
  size: number;
}

type Pair = [string, string];

function withQuery(path: string, pairs: Pair[]): string {
  const query = new URLSearchParams(pairs).toString();
  return query ? `${path}?${query}` : path;
}

/** Present and neither empty nor zero. */
function filled(value: Identifier | undefined | null): value is Identifier {
  return value !== undefined && value !== null && value !== '' && value !== 0;
}

const TEXT_KEYS = ['page', 'size', 'q', 'aiType', 'status', 'accountType', 'usageScope', 'groupId'] as const;
const FLAG_KEYS = ['pinned', 'trash'] as const;

export function aiAccountListPath(query: AiAccountQuery = {}): string {
  const pairs: Pair[] = [];
  for (const key of TEXT_KEYS) {
    const value = query[key];
    if (filled(value)) pairs.push([key, String(value)]);
  }
  for (const key of FLAG_KEYS) {
    const value = query[key];
    if (value !== undefined) pairs.push([key, String(value)]);
  }
  return withQuery('/api/v1/ai-accounts', pairs);
}

export function aiAccountGroupListPath(page: number, size: number): string {
  const pairs: Pair[] = [];
  if (page !== 0) pairs.push(['page', String(page)]);
  pairs.push(['size', String(size)]);
  return withQuery('/api/v1/ai-account-groups', pairs);
}

export function bindListPath(query: BindQuery): string {
  const pairs: Pair[] = [];
  if (filled(query.aiAccountId)) pairs.push(['aiAccountId', String(query.aiAccountId)]);
  if (filled(query.userId)) pairs.push(['userId', String(query.userId)]);
  pairs.push(['page', String(query.page)], ['size', String(query.size)]);
  return withQuery('/api/v1/user-ai-account-binds', pairs);
}

const accountPath = (id: Identifier) => `/api/v1/ai-accounts/${id}`;
const groupPath = (id: Identifier) => `/api/v1/ai-account-groups/${id}`;

export async function listAiAccounts(query: AiAccountQuery): Promise<PagedList<AiAccount>> {
  return (await apiRequest<PagedList<AiAccount>>(aiAccountListPath(query))) as PagedList<AiAccount>;
}

export async function createAiAccount(fields: AiAccountFields): Promise<AiAccount | undefined> {
  const answer = await apiRequest<{ aiAccount: AiAccount }>('/api/v1/ai-accounts', { method: 'POST', body: fields });
  return answer?.aiAccount;
}

export async function updateAiAccount(id: Identifier, fields: AiAccountFields, expectedRevision: Revision): Promise<AiAccount | undefined> {
  const answer = await apiRequest<{ aiAccount: AiAccount }>(accountPath(id), {
    method: 'PUT',
    body: { ...fields, expectedRevision },
  });
  return answer?.aiAccount;
}

export async function setAiAccountPinned(id: Identifier, pinned: boolean): Promise<void> {
  await apiRequest(`${accountPath(id)}/pin`, { method: 'POST', body: { pinned } });
}

export async function trashAiAccount(id: Identifier): Promise<void> {
  await apiRequest(accountPath(id), { method: 'DELETE' });
}

export async function restoreAiAccount(id: Identifier): Promise<void> {
  await apiRequest(`${accountPath(id)}/restore`, { method: 'POST' });
}

export async function purgeAiAccount(id: Identifier): Promise<void> {
  await apiRequest(`${accountPath(id)}/permanent`, { method: 'DELETE' });
}

export async function launchAiAccount(id: Identifier): Promise<void> {
  await apiRequest(`${accountPath(id)}/launch`, { method: 'POST' });
}

export async function listAiAccountGroups(page: number, size: number): Promise<PagedList<AiAccountGroup>> {
  return (await apiRequest<PagedList<AiAccountGroup>>(aiAccountGroupListPath(page, size))) as PagedList<AiAccountGroup>;
}

export async function createAiAccountGroup(name: string): Promise<AiAccountGroup | undefined> {
  const answer = await apiRequest<{ group: AiAccountGroup }>('/api/v1/ai-account-groups', { method: 'POST', body: { name } });
  return answer?.group;
}

export async function updateAiAccountGroup(id: Identifier, name: string, expectedRevision: Revision): Promise<AiAccountGroup | undefined> {
  const answer = await apiRequest<{ group: AiAccountGroup }>(groupPath(id), {
    method: 'PUT',
    body: { name, expectedRevision },
  });
  return answer?.group;
}

export async function deleteAiAccountGroup(id: Identifier): Promise<void> {
  await apiRequest(groupPath(id), { method: 'DELETE' });
}

export async function listUserAiAccountBinds(query: BindQuery): Promise<UserAiAccountBind[]> {
  return (await listUserAiAccountBindPage(query)).items;
}

/** One page of binds with its envelope, for callers that walk every page. */
export async function listUserAiAccountBindPage(query: BindQuery): Promise<PagedList<UserAiAccountBind>> {
  const answer = await apiRequest<Partial<PagedList<UserAiAccountBind>>>(bindListPath(query));
  return {
    items: answer?.items ?? [],
    total: answer?.total ?? 0,
    totalPages: answer?.totalPages ?? 1,
    page: answer?.page ?? query.page,
  };
}

export async function createUserAiAccountBind(aiAccountId: Identifier, userId: Identifier): Promise<UserAiAccountBind | undefined> {
  const answer = await apiRequest<{ bind: UserAiAccountBind }>('/api/v1/user-ai-account-binds', {
    method: 'POST',
    body: { aiAccountId, userId },
  });
  return answer?.bind;
}

export async function deleteUserAiAccountBind(id: Identifier): Promise<void> {
  await apiRequest(`/api/v1/user-ai-account-binds/${id}`, { method: 'DELETE' });
}
