import { useEffect, useState } from 'react';
import { getMemberBudget, type TokenBudget } from '../../api/budgets';
import { useStoredUser } from '../../shell/useStoredUser';

/** The signed-in user's own monthly budget; undefined until read, or when it cannot be. */
export function useMyBudget(): TokenBudget | undefined {
  const userId = useStoredUser()?.id;
  const [budget, setBudget] = useState<TokenBudget>();
  useEffect(() => {
    if (userId === undefined) return;
    let current = true;
    getMemberBudget(userId).then(
      (answer) => current && setBudget(answer),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [userId]);
  return budget;
}
