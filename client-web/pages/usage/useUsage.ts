import { useEffect, useState } from 'react';
import { apiErrorText } from '../../api/errorText';
import { getUsageSummary, listUsageRecords, USAGE_RECORDS_LIMIT, type UsageRecord, type UsageSummary } from '../../api/usage';
import { translate } from '../../i18n';
import { notifyError } from '../../shell/notices';
import { USAGE_UPLOADED_EVENT } from '../../shell/usageUpload';
import type { Span } from './span';

export interface UsageData {
  summary?: UsageSummary;
  records: UsageRecord[];
  total: number;
  loading: boolean;
}

/**
 * Loads both calls together each time a span is set (also the same days again), and again,
 * quietly, whenever this client has uploaded new records; a failure keeps the figures of the
 * previous load.
 */
export function useUsage(span: Span): UsageData {
  const [summary, setSummary] = useState<UsageSummary>();
  const [records, setRecords] = useState<UsageRecord[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    const load = (quiet: boolean) => {
      if (!quiet) setLoading(true);
      Promise.all([getUsageSummary(span.from, span.to), listUsageRecords(span.from, span.to, USAGE_RECORDS_LIMIT)])
        .then(([nextSummary, list]) => {
          if (!current) return;
          const items = list.items ?? [];
          setSummary(nextSummary);
          setRecords(items);
          setTotal(list.total ?? items.length);
        })
        .catch((error: unknown) => {
          if (!quiet) notifyError(apiErrorText(error, translate));
        })
        .finally(() => {
          if (!quiet && current) setLoading(false);
        });
    };
    const reload = () => load(true);
    load(false);
    window.addEventListener(USAGE_UPLOADED_EVENT, reload);
    return () => {
      current = false;
      window.removeEventListener(USAGE_UPLOADED_EVENT, reload);
    };
  }, [span]);

  return { summary, records, total, loading };
}
