import { useEffect, useState } from 'react';
import { apiErrorText } from '../../api/errorText';
import { getUsageSummary, listUsageRecords, USAGE_RECORDS_LIMIT, type UsageRecord, type UsageSummary } from '../../api/usage';
import { translate } from '../../i18n';
import { notifyError } from '../../shell/notices';
import type { Span } from './span';

export interface UsageData {
  summary?: UsageSummary;
  records: UsageRecord[];
  total: number;
  loading: boolean;
}

/**
 * Loads both calls together each time a span is set (also the same days again);
 * a failure keeps the figures of the previous load.
 */
export function useUsage(span: Span): UsageData {
  const [summary, setSummary] = useState<UsageSummary>();
  const [records, setRecords] = useState<UsageRecord[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    setLoading(true);
    Promise.all([getUsageSummary(span.from, span.to), listUsageRecords(span.from, span.to, USAGE_RECORDS_LIMIT)])
      .then(([nextSummary, list]) => {
        const items = list.items ?? [];
        setSummary(nextSummary);
        setRecords(items);
        setTotal(list.total ?? items.length);
      })
      .catch((error: unknown) => notifyError(apiErrorText(error, translate)))
      .finally(() => setLoading(false));
  }, [span]);

  return { summary, records, total, loading };
}
