import { useCallback, useEffect, useState } from 'react';
import { listSubUsers, SUB_USER_PAGE_SIZE, type SubUser } from '../../api/team';
import { useViewLoad } from '../../shell/useViewLoad';

interface MemberPage {
  rows: SubUser[];
  total: number;
  totalPages: number;
}

export interface MemberList extends MemberPage {
  page: number;
  loading: boolean;
  failed: boolean;
  load: (page: number) => Promise<void>;
}

const NO_MEMBERS: MemberPage = { rows: [], total: 0, totalPages: 1 };

/** One page of members at a time; page 1 is loaded when the view appears. The pager stays while a page loads. */
export function useMemberList(): MemberList {
  const { data, settled, failed, loading, load: loadView } = useViewLoad(NO_MEMBERS);
  const [page, setPage] = useState(1);
  const load = useCallback(
    (wanted: number) => {
      setPage(wanted);
      return loadView(String(wanted), async () => {
        const list = await listSubUsers(wanted, SUB_USER_PAGE_SIZE);
        return { rows: list.items ?? [], total: list.total ?? 0, totalPages: list.totalPages ?? 1 };
      });
    },
    [loadView],
  );

  useEffect(() => {
    void load(1);
  }, [load]);

  return { rows: data.rows, total: settled.total, totalPages: settled.totalPages, page, failed, loading, load };
}
