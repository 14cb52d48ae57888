import { useCallback, useEffect, useRef, useState } from 'react';
import { createUserAiAccountBind, deleteUserAiAccountBind, type AiAccount, type UserAiAccountBind } from '../../../api/aiAccounts';
import { apiErrorText } from '../../../api/errorText';
import { listSubUsers, SUB_USER_PAGE_SIZE, type SubUser } from '../../../api/team';
import { translate } from '../../../i18n';
import { notifyError, notifySuccess } from '../../../shell/notices';
import { accessRows, fetchAccountBinds, type AccessRow } from './accessData';

interface MemberPage {
  items: SubUser[];
  total: number;
  totalPages: number;
  page: number;
}

const NO_MEMBERS: MemberPage = { items: [], total: 0, totalPages: 1, page: 1 };

export interface AccountAccess {
  loading: boolean;
  failed: boolean;
  /** Whoever may manage: the team's members, a page at a time, with their access. */
  rows: AccessRow[];
  members: MemberPage;
  /** Everyone: who shares the account. */
  binds: UserAiAccountBind[];
  loadPage: (page: number) => void;
  toggle: (row: AccessRow) => Promise<void>;
}

/**
 * The access of one account while its dialog is open. Managers read the members beside the binds;
 * a member reads only the binds, which the service limits to the accounts it shares.
 */
export function useAccountAccess(account: AiAccount | null, manage: boolean, onChanged: () => void): AccountAccess {
  const [members, setMembers] = useState<MemberPage>(NO_MEMBERS);
  const [binds, setBinds] = useState<UserAiAccountBind[]>([]);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const latest = useRef(0);

  const load = useCallback(
    async (page: number) => {
      if (!account) return;
      const request = ++latest.current;
      setLoading(true);
      try {
        const [memberPage, accountBinds] = await Promise.all([
          manage ? listSubUsers(page, SUB_USER_PAGE_SIZE) : Promise.resolve(NO_MEMBERS),
          fetchAccountBinds(account.id),
        ]);
        if (request !== latest.current) return;
        setMembers(memberPage);
        setBinds(accountBinds);
        setFailed(false);
      } catch (error) {
        if (request !== latest.current) return;
        notifyError(apiErrorText(error, translate));
        setFailed(true);
      } finally {
        if (request === latest.current) setLoading(false);
      }
    },
    [account, manage],
  );

  // A closing dialog keeps what it showed; the next account starts afresh.
  useEffect(() => {
    if (!account) return;
    setMembers(NO_MEMBERS);
    setBinds([]);
    void load(1);
  }, [account, load]);

  const toggle = async (row: AccessRow) => {
    if (!account) return;
    const email = row.member.email;
    try {
      if (row.bind?.id !== undefined) {
        await deleteUserAiAccountBind(row.bind.id);
        notifySuccess(translate('ai.home.access_revoked', { email }));
      } else {
        await createUserAiAccountBind(account.id, row.member.id);
        notifySuccess(translate('ai.home.access_granted', { email }));
      }
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    }
    // Shown as the service now has it, also after a refusal (someone else may have changed it).
    onChanged();
    await load(members.page);
  };

  return {
    loading,
    failed,
    rows: accessRows(members.items, binds),
    members,
    binds,
    loadPage: (page) => void load(page),
    toggle,
  };
}
