import { useCallback, useEffect, useState } from 'react';
import { apiErrorText } from '../../api/errorText';
import { listSubUsers, SUB_USER_PAGE_SIZE, type SubUser } from '../../api/team';
import { translate } from '../../i18n';
import { notifyError } from '../../shell/notices';

export interface MemberList {
  rows: SubUser[];
  total: number;
  totalPages: number;
  page: number;
  loading: boolean;
  load: (page: number) => Promise<void>;
}

/** One page of members at a time; page 1 is loaded when the view appears. A failure keeps the rows shown. */
export function useMemberList(): MemberList {
  const [rows, setRows] = useState<SubUser[]>([]);
  const [total, setTotal] = useState(0);
  const [totalPages, setTotalPages] = useState(1);
  const [page, setPage] = useState(1);
  const [loading, setLoading] = useState(true);

  const load = useCallback(async (wanted: number) => {
    setLoading(true);
    try {
      const list = await listSubUsers(wanted, SUB_USER_PAGE_SIZE);
      setRows(list.items ?? []);
      setTotal(list.total ?? 0);
      setTotalPages(list.totalPages ?? 1);
      setPage(list.page ?? wanted);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(1);
  }, [load]);

  return { rows, total, totalPages, page, loading, load };
}
