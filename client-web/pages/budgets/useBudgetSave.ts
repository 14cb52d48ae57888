import { useState } from 'react';
import type { TokenBudget } from '../../api/budgets';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { notifyError, notifySuccess } from '../../shell/notices';

export interface BudgetSave {
  /** The budget as last saved here, else as the record came. */
  budget: TokenBudget | undefined;
  saving: boolean;
  save: (monthlyTokens: number | null) => Promise<void>;
}

/** Saves a budget through `send`, keeps the answer to show it, and tells `onSaved`. */
export function useBudgetSave(
  initial: TokenBudget | undefined,
  send: (monthlyTokens: number | null) => Promise<TokenBudget | undefined>,
  onSaved?: () => void,
): BudgetSave {
  const [saved, setSaved] = useState<TokenBudget>();
  const [saving, setSaving] = useState(false);
  const save = async (monthlyTokens: number | null) => {
    setSaving(true);
    try {
      setSaved(await send(monthlyTokens));
      notifySuccess(translate('budget.notif_saved'));
      onSaved?.();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setSaving(false);
    }
  };
  return { budget: saved ?? initial, saving, save };
}
