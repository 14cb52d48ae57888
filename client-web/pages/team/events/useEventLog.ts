import { useCallback, useEffect, useRef, useState } from 'react';
import { apiErrorText } from '../../../api/errorText';
import { listTeamEvents, type EventFilter, type TeamEvent } from '../../../api/events';
import { translate } from '../../../i18n';
import { notifyError } from '../../../shell/notices';

export interface EventLog {
  events: TeamEvent[];
  loading: boolean;
  failed: boolean;
  /** Older events remain after those shown. */
  more: boolean;
  loadMore: () => void;
  reload: () => void;
}

/**
 * The log under a filter, newest first, a page at a time: each further page continues after the
 * last event shown, so events arriving meanwhile neither repeat nor push others out of view. Only
 * the answer to the latest filter is kept.
 */
export function useEventLog(filter: EventFilter): EventLog {
  const [events, setEvents] = useState<TeamEvent[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const latest = useRef(0);

  const load = useCallback(
    async (after: string | null) => {
      const request = ++latest.current;
      setLoading(true);
      try {
        const page = await listTeamEvents(filter, after ?? undefined);
        if (request !== latest.current) return;
        setEvents((shown) => (after ? [...shown, ...page.items] : page.items));
        setCursor(page.next_cursor);
        setFailed(false);
      } catch (error) {
        if (request !== latest.current) return;
        notifyError(apiErrorText(error, translate));
        if (!after) setEvents([]);
        setFailed(!after);
      } finally {
        if (request === latest.current) setLoading(false);
      }
    },
    [filter],
  );

  useEffect(() => {
    void load(null);
  }, [load]);

  return {
    events,
    loading,
    failed,
    more: cursor !== null,
    loadMore: () => void load(cursor),
    reload: () => void load(null),
  };
}
