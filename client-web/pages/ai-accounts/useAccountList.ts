import { useDebouncedValue } from '@mantine/hooks';
import { useCallback, useEffect, useState } from 'react';
import { listAiAccounts, type AiAccount } from '../../api/aiAccounts';
import { useViewLoad } from '../../shell/useViewLoad';
import {
  fetchAssignees,
  fetchCounts,
  fetchCredentials,
  listQuery,
  ZERO_COUNTS,
  type AccountCounts,
  type AssigneeMap,
  type CredentialMap,
  type FilterTab,
} from './listData';

export const SEARCH_DELAY_MS = 400;

interface ListPage {
  items: AiAccount[];
  total: number;
  totalPages: number;
}

const NO_ACCOUNTS: ListPage = { items: [], total: 0, totalPages: 1 };

/** Counts and assignees follow every list load, unawaited; a failed refresh keeps what is shown. */
function useSideRefreshes() {
  const [counts, setCounts] = useState<AccountCounts>(ZERO_COUNTS);
  const [assignees, setAssignees] = useState<AssigneeMap>(new Map());
  const refreshAssignees = useCallback(() => {
    void fetchAssignees().then((next) => next && setAssignees(next));
  }, []);
  const refresh = useCallback(() => {
    void fetchCounts().then((next) => next && setCounts(next));
    refreshAssignees();
  }, [refreshAssignees]);
  return { counts, assignees, refresh, refreshAssignees };
}

/** The credential state of the rows shown, read again whenever the rows change. */
function useCredentialStates(items: AiAccount[]): CredentialMap {
  const [credentials, setCredentials] = useState<CredentialMap>(new Map());
  useEffect(() => {
    let current = true;
    void fetchCredentials(items).then((next) => current && setCredentials(next));
    return () => {
      current = false;
    };
  }, [items]);
  return credentials;
}

export function useAccountList() {
  const [filter, setFilter] = useState<FilterTab>('all');
  const [keyword, setKeyword] = useState('');
  const [debouncedKeyword] = useDebouncedValue(keyword, SEARCH_DELAY_MS);
  const search = debouncedKeyword.trim();
  const list = useViewLoad<ListPage>(NO_ACCOUNTS);
  const { load: loadView } = list;
  const side = useSideRefreshes();
  const { refresh } = side;
  const [page, setPage] = useState(1);
  const credentials = useCredentialStates(list.data.items);

  const load = useCallback(
    async (wanted: number) => {
      setPage(wanted);
      const query = listQuery(wanted, filter, search);
      await loadView(JSON.stringify(query), async () => {
        const answer = await listAiAccounts(query);
        return { items: answer.items, total: answer.total, totalPages: answer.totalPages };
      });
      refresh();
    },
    [filter, search, refresh, loadView],
  );

  useEffect(() => {
    void load(1);
  }, [load]);

  return {
    filter,
    setFilter,
    keyword,
    setKeyword,
    search,
    items: list.data.items,
    // The pager stays while another page loads.
    total: list.settled.total,
    totalPages: list.settled.totalPages,
    page,
    loading: list.loading,
    failed: list.failed,
    counts: side.counts,
    assignees: side.assignees,
    refreshAssignees: side.refreshAssignees,
    credentials,
    load,
    reloadCurrent: () => load(page),
  };
}

export type AccountList = ReturnType<typeof useAccountList>;
