import { apiRequest } from './client';

/** Token kinds, always shown in this order. */
export const TOKEN_KINDS = ['input', 'cached', 'cacheWrite', 'output', 'reasoning'] as const;
export type TokenKind = (typeof TOKEN_KINDS)[number];
export type TokenCounts = Partial<Record<TokenKind, number>>;

export interface UsageSummary {
  tokens?: TokenCounts;
  count?: number;
}

export interface UsageRecord {
  id: string | number;
  occurredAt: number;
  model?: string;
  tokens?: TokenCounts;
}

export interface UsageRecords {
  items?: UsageRecord[];
  total?: number;
}

export const USAGE_RECORDS_LIMIT = 500;

export function tokenCount(counts: TokenCounts | undefined, kind: TokenKind): number {
  return counts?.[kind] ?? 0;
}

export async function getUsageSummary(from: number, to: number): Promise<UsageSummary> {
  return (await apiRequest<UsageSummary>(`/api/v1/usage/summary?from=${from}&to=${to}`)) ?? {};
}

export async function listUsageRecords(from: number, to: number, limit = USAGE_RECORDS_LIMIT): Promise<UsageRecords> {
  return (await apiRequest<UsageRecords>(`/api/v1/usage/records?from=${from}&to=${to}&limit=${limit}`)) ?? {};
}

/** A record as the desktop side reports it; its `id` counts once per user, however often sent. */
export interface UsageReportRecord {
  id: string;
  occurredAt: number;
  model?: string;
  tokens: TokenCounts;
}

export interface UsageReportOutcome {
  accepted?: number;
  duplicates?: number;
}

/**
 * Reports records taken from the desktop spool. The key makes a retry of the same batch count
 * once; the records' own ids keep it counting once after the key is forgotten.
 */
export async function reportUsage(records: readonly UsageReportRecord[], idempotencyKey: string): Promise<UsageReportOutcome> {
  const answer = await apiRequest<UsageReportOutcome>('/api/v1/usage/records', {
    method: 'POST',
    body: { records },
    headers: { 'Idempotency-Key': idempotencyKey },
  });
  return answer ?? {};
}

export interface UsageSums {
  tokens?: TokenCounts;
  count?: number;
}

/** The team's sums for a span (owner and admins): lists hold only keys with records. */
export interface TeamUsage extends UsageSums {
  byMember?: (UsageSums & { userId: string | number })[];
  byAiAccount?: (UsageSums & { aiAccountId: string | number | null })[];
  byModel?: (UsageSums & { model: string })[];
  byDay?: (UsageSums & { day: string })[];
}

/** Minutes the browser's local time is ahead of UTC at the given moment (the opposite of getTimezoneOffset). */
export const browserUtcOffset = (at: Date = new Date()): number => -at.getTimezoneOffset();

export async function getTeamUsage(from: number, to: number, utcOffset: number): Promise<TeamUsage> {
  return (await apiRequest<TeamUsage>(`/api/v1/usage/team?from=${from}&to=${to}&utcOffset=${utcOffset}`)) ?? {};
}
