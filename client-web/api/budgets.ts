import { apiRequest } from './client';

/** A monthly token budget and what the current month (UTC) has used of it. */
export interface TokenBudget {
  month: string;
  /** null: no budget. */
  monthlyTokens: number | null;
  used: number;
  reserved: number;
  /** null without a budget. */
  remaining: number | null;
}

/** The largest budget the service takes. */
export const BUDGET_MAX = Number.MAX_SAFE_INTEGER;

type Id = string | number;

async function budgetCall(path: string, monthlyTokens?: number | null): Promise<TokenBudget | undefined> {
  const init = monthlyTokens === undefined ? {} : { method: 'PUT' as const, body: { monthlyTokens } };
  return (await apiRequest<{ budget?: TokenBudget }>(path, init))?.budget;
}

/** Any user's own; owner and admins also every member's. */
export const getMemberBudget = (userId: Id) => budgetCall(`/api/v1/sub-users/${userId}/budget`);

/** null removes the budget. */
export const setMemberBudget = (userId: Id, monthlyTokens: number | null) => budgetCall(`/api/v1/sub-users/${userId}/budget`, monthlyTokens);

export const setAiAccountBudget = (accountId: Id, monthlyTokens: number | null) => budgetCall(`/api/v1/ai-accounts/${accountId}/budget`, monthlyTokens);
