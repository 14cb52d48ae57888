import { Stack, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import type { AiAccount } from '../../api/aiAccounts';
import { setAiAccountBudget } from '../../api/budgets';
import { useAllowed } from '../../shell/permissions';
import { BudgetForm } from '../budgets/BudgetForm';
import { useBudgetSave } from '../budgets/useBudgetSave';

function AccountBudgetForm({ record, onChanged }: { record: AiAccount; onChanged: () => void }) {
  const budgetSave = useBudgetSave(record.budget, (monthlyTokens) => setAiAccountBudget(record.id, monthlyTokens), onChanged);
  return <BudgetForm budgetSave={budgetSave} testId="ai-account-budget" />;
}

/** An existing account's monthly budget, for those who manage the team's accounts. */
export function AccountBudgetSection({ record, onChanged }: { record: AiAccount | null; onChanged: () => void }) {
  const { t } = useTranslation();
  const mayManage = useAllowed().may('manage_ai_accounts');
  if (!record || !mayManage) return null;
  return (
    <Stack gap="xs">
      <Text component="h3" fw={600} size="md">
        {t('budget.section_title')}
      </Text>
      <AccountBudgetForm key={record.id} record={record} onChanged={onChanged} />
    </Stack>
  );
}
