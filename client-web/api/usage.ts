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
