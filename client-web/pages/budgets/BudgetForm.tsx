import { Button, Group, Stack, Text, TextInput } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TokenBudget } from '../../api/budgets';
import { groupedNumber } from '../../shell/localTime';
import { budgetText, parseBudget } from './budgetInput';
import type { BudgetSave } from './useBudgetSave';

/** The month's use of a budget, in one line. */
export function BudgetUsageLine({ budget }: { budget: TokenBudget }) {
  const { t } = useTranslation();
  const figures = { month: budget.month, used: groupedNumber(budget.used) };
  const text =
    budget.monthlyTokens === null || budget.remaining === null
      ? t('budget.usage_unlimited', figures)
      : t('budget.usage_line', { ...figures, remaining: groupedNumber(budget.remaining), budget: groupedNumber(budget.monthlyTokens) });
  return (
    <Text size="sm" c="var(--qv-text-secondary)" data-testid="budget-usage">
      {text}
    </Text>
  );
}

/** A monthly budget field with its save button; empty saves as no budget. */
export function BudgetForm({ budgetSave, testId }: { budgetSave: BudgetSave; testId: string }) {
  const { t } = useTranslation();
  const { budget, saving, save } = budgetSave;
  const [text, setText] = useState(() => budgetText(budget));
  const [error, setError] = useState<string>();
  useEffect(() => setText(budgetText(budget)), [budget]);

  const submit = () => {
    const value = parseBudget(text);
    if (value === undefined) {
      setError(t('budget.err_invalid'));
      return;
    }
    void save(value);
  };

  return (
    <Stack gap="xs" data-testid={testId}>
      <Group align="flex-end" gap="sm" wrap="nowrap">
        <TextInput
          style={{ flex: 1 }}
          inputMode="numeric"
          label={t('budget.field_label')}
          description={t('budget.field_hint')}
          placeholder={t('budget.field_placeholder')}
          maxLength={16}
          value={text}
          error={error}
          onChange={(event) => {
            setText(event.currentTarget.value);
            setError(undefined);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              submit();
            }
          }}
          data-testid="budget-input"
        />
        <Button variant="light" loading={saving} onClick={submit} data-testid="budget-save">
          {t('budget.btn_save')}
        </Button>
      </Group>
      {budget && <BudgetUsageLine budget={budget} />}
    </Stack>
  );
}
