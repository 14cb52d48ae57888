import { describe, expect, it } from 'vitest';
import { checkSpan, dayEnd, dayStart, dayText, daysOf, LONGEST_SPAN_SECONDS, spanOf } from '../span';

describe('day texts', () => {
  it('writes local calendar days and crosses month ends', () => {
    const now = new Date(2024, 2, 3, 12, 30);
    expect(dayText(0, now)).toBe('2024-03-03');
    expect(dayText(-6, now)).toBe('2024-02-26');
  });

  it('turns a day into its local start and end', () => {
    expect(dayStart('2024-03-09')).toBe(new Date(2024, 2, 9, 0, 0, 0).getTime() / 1000);
    expect(dayEnd('2024-03-09')).toBe(new Date(2024, 2, 9, 23, 59, 59).getTime() / 1000);
  });

  it.each(['', '2024-3-9', '20240309', '2024-03-09 ', 'x024-03-09'])('%j gives no value', (text) => {
    expect(dayStart(text)).toBe(0);
    expect(dayEnd(text)).toBe(0);
  });
});

describe('span checks', () => {
  it.each([
    { name: '92 days accepted', from: '2024-01-01', to: '2024-04-01', errors: {} },
    { name: '93 days refused under the to field', from: '2024-01-01', to: '2024-04-02', errors: { to: 'codex_usage.err_range_too_long' } },
    { name: 'same day accepted', from: '2024-03-09', to: '2024-03-09', errors: {} },
    { name: 'reversed dates refused under the from field', from: '2024-03-10', to: '2024-03-09', errors: { from: 'codex_usage.err_range_invalid' } },
    { name: 'empty from', from: '', to: '2024-03-09', errors: { from: 'codex_usage.err_from_required' } },
    { name: 'empty to', from: '2024-03-09', to: '', errors: { to: 'codex_usage.err_to_required' } },
    {
      name: 'both empty',
      from: '',
      to: '',
      errors: { from: 'codex_usage.err_from_required', to: 'codex_usage.err_to_required' },
    },
  ])('$name', ({ from, to, errors }) => {
    expect(checkSpan(from, to)).toEqual(errors);
  });

  it('measures 92 whole days as one second under the limit', () => {
    expect(dayEnd('2024-04-01') - dayStart('2024-01-01')).toBe(LONGEST_SPAN_SECONDS - 1);
  });
});

describe('days of a span', () => {
  it.each([
    { name: 'one day', from: '2024-03-09', to: '2024-03-09', days: ['2024-03-09'] },
    { name: 'across a month end', from: '2024-02-28', to: '2024-03-01', days: ['2024-02-28', '2024-02-29', '2024-03-01'] },
    { name: 'across a year end', from: '2023-12-31', to: '2024-01-01', days: ['2023-12-31', '2024-01-01'] },
  ])('$name', ({ from, to, days }) => {
    expect(daysOf(spanOf(from, to))).toEqual(days);
  });

  it('holds every day of the longest span', () => {
    expect(daysOf(spanOf('2024-01-01', '2024-04-01'))).toHaveLength(92);
  });
});
