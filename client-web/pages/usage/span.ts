/** The longest span a query may cover: 92 days. */
export const LONGEST_SPAN_SECONDS = 92 * 86400;
export const INITIAL_SPAN_DAYS = 7;

const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

const pad = (value: number, width: number) => String(value).padStart(width, '0');

/** The local calendar date of today plus n days, as year-month-day. */
export function dayText(offsetDays: number, now: Date = new Date()): string {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offsetDays);
  return `${pad(day.getFullYear(), 4)}-${pad(day.getMonth() + 1, 2)}-${pad(day.getDate(), 2)}`;
}

function localSeconds(text: string, hours: number, minutes: number, seconds: number): number {
  const parts = DAY_TEXT.exec(text);
  if (!parts) return 0;
  const time = new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]), hours, minutes, seconds, 0);
  return Math.floor(time.getTime() / 1000);
}

/** Local 00:00:00 of the day in Unix seconds; 0 for a text of any other form. */
export const dayStart = (text: string) => localSeconds(text, 0, 0, 0);
/** Local 23:59:59 of the day in Unix seconds; 0 for a text of any other form. */
export const dayEnd = (text: string) => localSeconds(text, 23, 59, 59);

export interface Span {
  from: number;
  to: number;
}

export interface SpanErrors {
  from?: string;
  to?: string;
}

/** Checks the two date fields; answers translation keys per field, empty when the span may be queried. */
export function checkSpan(from: string, to: string): SpanErrors {
  const errors: SpanErrors = {};
  if (!from) errors.from = 'codex_usage.err_from_required';
  if (!to) errors.to = 'codex_usage.err_to_required';
  if (!from || !to) return errors;
  // Day texts of one form sort as their dates do.
  if (from > to) errors.from = 'codex_usage.err_range_invalid';
  else if (dayEnd(to) - dayStart(from) > LONGEST_SPAN_SECONDS) errors.to = 'codex_usage.err_range_too_long';
  return errors;
}

export const spanOf = (from: string, to: string): Span => ({ from: dayStart(from), to: dayEnd(to) });

/** The local days a span covers, first to last, as year-month-day. */
export function daysOf(span: Span): string[] {
  const days: string[] = [];
  const first = new Date(span.from * 1000);
  for (let offset = 0; dayStart(dayText(offset, first)) <= span.to; offset += 1) days.push(dayText(offset, first));
  return days;
}
