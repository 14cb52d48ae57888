import { Modal, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { setMemberBudget } from '../../api/budgets';
import type { SubUser } from '../../api/team';
import { BudgetForm } from '../budgets/BudgetForm';
import { useBudgetSave } from '../budgets/useBudgetSave';

function MemberBudgetForm({ member, onSaved }: { member: SubUser; onSaved: () => void }) {
  const budgetSave = useBudgetSave(member.budget, (monthlyTokens) => setMemberBudget(member.id, monthlyTokens), onSaved);
  return <BudgetForm budgetSave={budgetSave} testId="member-budget-form" />;
}

/** Sets one member's monthly token budget; the list reloads after each save. */
export function MemberBudgetDialog({ member, onClose, onSaved }: { member: SubUser | null; onClose: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal
      opened={member !== null}
      onClose={onClose}
      centered
      radius="md"
      title={
        <Text fw={600} size="lg">
          {t('budget.dialog_title', { name: member?.display_name || member?.email || '' })}
        </Text>
      }
    >
      {member && <MemberBudgetForm key={member.id} member={member} onSaved={onSaved} />}
    </Modal>
  );
}
