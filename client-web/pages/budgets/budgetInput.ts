import { BUDGET_MAX, type TokenBudget } from '../../api/budgets';

const WHOLE_NUMBER = /^\d{1,16}$/;

/** The field's text as a budget: null for empty (no budget), undefined when it is no whole number in range. */
export function parseBudget(text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (!WHOLE_NUMBER.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return value <= BUDGET_MAX ? value : undefined;
}

export const budgetText = (budget: TokenBudget | undefined): string =>
  budget?.monthlyTokens === null || budget?.monthlyTokens === undefined ? '' : String(budget.monthlyTokens);
