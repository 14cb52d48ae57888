/** Unix seconds as local date and time in the web view's locale; "-" when missing or 0. */
export function localDateTime(seconds: number | null | undefined): string {
  if (!seconds) return '-';
  return new Date(seconds * 1000).toLocaleString();
}

/** A count with the locale's digit grouping. */
export function groupedNumber(value: number): string {
  return value.toLocaleString();
}
