import { useDebouncedValue } from '@mantine/hooks';
import { useCallback, useEffect, useState } from 'react';
import { listAiAccounts, type AiAccount } from '../../api/aiAccounts';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { notifyError } from '../../shell/notices';
import { fetchAssignees, fetchCounts, listQuery, ZERO_COUNTS, type AccountCounts, type AssigneeMap, type FilterTab } from './listData';

export const SEARCH_DELAY_MS = 400;

interface ListPage {
  items: AiAccount[];
  total: number;
  totalPages: number;
  page: number;
}

const FIRST_PAGE: ListPage = { items: [], total: 0, totalPages: 1, page: 1 };

/** Counts and assignees follow every list load, unawaited; a failed refresh keeps what is shown. */
function useSideRefreshes() {
  const [counts, setCounts] = useState<AccountCounts>(ZERO_COUNTS);
  const [assignees, setAssignees] = useState<AssigneeMap>(new Map());
  const refresh = useCallback(() => {
    void fetchCounts().then((next) => next && setCounts(next));
    void fetchAssignees().then((next) => next && setAssignees(next));
  }, []);
  return { counts, assignees, refresh };
}

export function useAccountList() {
  const [filter, setFilter] = useState<FilterTab>('all');
  const [keyword, setKeyword] = useState('');
  const [debouncedKeyword] = useDebouncedValue(keyword, SEARCH_DELAY_MS);
  const search = debouncedKeyword.trim();
  const [list, setList] = useState<ListPage>(FIRST_PAGE);
  const [loading, setLoading] = useState(true);
  const side = useSideRefreshes();
  const { refresh } = side;

  const load = useCallback(
    async (page: number) => {
      setLoading(true);
      try {
        const answer = await listAiAccounts(listQuery(page, filter, search));
        setList({ items: answer.items, total: answer.total, totalPages: answer.totalPages, page: answer.page });
      } catch (error) {
        notifyError(apiErrorText(error, translate));
      } finally {
        setLoading(false);
      }
      refresh();
    },
    [filter, search, refresh],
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
    ...list,
    loading,
    counts: side.counts,
    assignees: side.assignees,
    load,
    reloadCurrent: () => load(list.page),
  };
}

export type AccountList = ReturnType<typeof useAccountList>;
