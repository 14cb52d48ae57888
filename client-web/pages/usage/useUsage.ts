import { useEffect } from 'react';
import { getUsageSummary, listUsageRecords, USAGE_RECORDS_LIMIT, type UsageRecord, type UsageSummary } from '../../api/usage';
import { USAGE_UPLOADED_EVENT } from '../../shell/usageUpload';
import { useViewLoad } from '../../shell/useViewLoad';
import type { Span } from './span';

interface UsageFigures {
  summary?: UsageSummary;
  records: UsageRecord[];
  total: number;
}

export interface UsageData extends UsageFigures {
  loading: boolean;
  failed: boolean;
}

const NO_FIGURES: UsageFigures = { records: [], total: 0 };

async function fetchFigures(span: Span): Promise<UsageFigures> {
  const [summary, list] = await Promise.all([
    getUsageSummary(span.from, span.to),
    listUsageRecords(span.from, span.to, USAGE_RECORDS_LIMIT),
  ]);
  const records = list.items ?? [];
  return { summary, records, total: list.total ?? records.length };
}

/**
 * Loads both calls together each time a span is set (also the same days again), and again,
 * quietly, whenever this client has uploaded new records.
 */
export function useUsage(span: Span): UsageData {
  const { data, failed, loading, load } = useViewLoad(NO_FIGURES);

  useEffect(() => {
    const view = `${span.from}/${span.to}`;
    const reload = () => void load(view, () => fetchFigures(span), { quiet: true });
    void load(view, () => fetchFigures(span));
    window.addEventListener(USAGE_UPLOADED_EVENT, reload);
    return () => window.removeEventListener(USAGE_UPLOADED_EVENT, reload);
  }, [span, load]);

  return { ...data, failed, loading };
}
