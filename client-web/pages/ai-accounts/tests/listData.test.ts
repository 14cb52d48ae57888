import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildAssigneeMap, fetchCounts, listQuery } from '../listData';
import { proxyText } from '../cells';

afterEach(() => vi.unstubAllGlobals());

describe('assignee map', () => {
  it('keeps bind order and shortens e-mails, "?" for missing or odd ones', () => {
    const map = buildAssigneeMap([
      { aiAccountId: 1, userEmail: 'ann@example.com' },
      { aiAccountId: '2', userEmail: null },
      { aiAccountId: 1, userEmail: '@example.com' },
      { aiAccountId: 2, userEmail: 'bob' },
      { aiAccountId: 1 },
      { aiAccountId: 1, userEmail: 'c@d@e' },
    ]);
    expect([...map.entries()]).toEqual([
      ['1', ['ann', '?', '?', 'c']],
      ['2', ['?', 'bob']],
    ]);
  });
});

describe('list query', () => {
  it.each([
    { filter: 'all' as const, search: '', query: { page: 1, size: 20 } },
    { filter: 'active' as const, search: 'x y', query: { page: 1, size: 20, q: 'x y', status: 'active' } },
    { filter: 'released' as const, search: '', query: { page: 3, size: 20, trash: true } },
  ])('$filter "$search"', ({ filter, search, query }) => {
    expect(listQuery(query.page, filter, search)).toEqual(query);
  });
});

function stubTotals(answer: (url: URL) => Response) {
  const seen: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    const parsed = new URL(url);
    seen.push(parsed.search);
    return answer(parsed);
  });
  return seen;
}

const total = (n: number) => new Response(JSON.stringify({ items: [], total: n, totalPages: 1, page: 1 }), { status: 200 });
const refusal = () => new Response('{"error":"forbidden"}', { status: 403 });

describe('counts', () => {
  it('asks all and active first, then the bin, whose failure counts as 0', async () => {
    const seen = stubTotals((url) => (url.searchParams.get('trash') ? refusal() : total(url.searchParams.get('status') ? 4 : 7)));
    await expect(fetchCounts()).resolves.toEqual({ all: 7, active: 4, released: 0 });
    expect(seen.slice(0, 2).sort()).toEqual(['?page=1&size=1', '?page=1&size=1&status=active']);
    expect(seen[2]).toBe('?page=1&size=1&trash=true');
  });

  it('gives nothing, and skips the bin, when active cannot be read', async () => {
    const seen = stubTotals((url) => (url.searchParams.get('status') ? refusal() : total(2)));
    await expect(fetchCounts()).resolves.toBeNull();
    expect(seen).not.toContain('?page=1&size=1&trash=true');
  });
});

describe('cell texts', () => {
  it.each([
    { check: undefined, text: '-' },
    { check: { exitIp: '', latencyMs: 5 }, text: '-' },
    { check: { exitIp: '1.2.3.4' }, text: '1.2.3.4' },
    { check: { exitIp: '1.2.3.4', latencyMs: null }, text: '1.2.3.4' },
    { check: { exitIp: '1.2.3.4', latencyMs: 0 }, text: '1.2.3.4 · 0ms' },
  ])('proxy $text', ({ check, text }) => {
    expect(proxyText(check)).toBe(text);
  });
});
