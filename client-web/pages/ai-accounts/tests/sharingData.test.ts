import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiAccount } from '../../../api/aiAccounts';
import { accessRows, fetchAccountBinds, MAX_BIND_PAGES } from '../access/accessData';
import { baseUrlProblem, credentialRequest, secretProblem } from '../credential/credentialForm';
import { fetchCredentials } from '../listData';
import { account } from './fakeAccounts';

afterEach(() => vi.unstubAllGlobals());

const answer = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function stubService(handle: (url: URL) => Response) {
  const seen: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    const parsed = new URL(url);
    seen.push(parsed.pathname + parsed.search);
    return handle(parsed);
  });
  return seen;
}

describe('credential form', () => {
  it.each([
    { name: 'sixteen printable characters', secret: 'sk-0123456789abc', problem: null },
    { name: 'fifteen characters', secret: 'sk-0123456789ab', problem: 'ai.home.credential_secret_invalid' },
    { name: 'a space inside', secret: 'sk-0123456789 abcdef', problem: 'ai.home.credential_secret_invalid' },
    { name: 'a character outside ASCII', secret: 'sk-0123456789abcdé', problem: 'ai.home.credential_secret_invalid' },
    { name: 'a control character', secret: 'sk-0123456789abcd\n', problem: 'ai.home.credential_secret_invalid' },
    { name: 'the longest taken', secret: 'k'.repeat(4096), problem: null },
    { name: 'one past the longest', secret: 'k'.repeat(4097), problem: 'ai.home.credential_secret_invalid' },
  ])('secret: $name', ({ secret, problem }) => {
    expect(secretProblem(secret)).toBe(problem);
  });

  it.each([
    { name: 'none where the provider has an address', url: '', aiType: 'codex', problem: null },
    { name: 'none where the provider needs one', url: '  ', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'an HTTPS address', url: ' https://llm.example.com ', aiType: 'workbuddy', problem: null },
    { name: 'plain HTTP', url: 'http://llm.example.com', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'no host', url: 'https://', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'user information', url: 'https://me@llm.example.com', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'a fragment', url: 'https://llm.example.com/#x', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'not an address', url: 'https://exa mple.com', aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
    { name: 'too long', url: `https://a.example/${'p'.repeat(2040)}`, aiType: 'workbuddy', problem: 'ai.home.credential_base_url_required' },
  ])('base URL: $name', ({ url, aiType, problem }) => {
    expect(baseUrlProblem(url, aiType)).toBe(problem);
  });

  it('sends the trimmed base URL only to a provider that takes one', () => {
    const values = { secret: 'sk-0123456789abcdef', kind: 'BEARER_TOKEN' as const, baseUrl: ' https://llm.example.com ' };
    expect(credentialRequest(values, 'workbuddy')).toEqual({ secret: values.secret, kind: 'BEARER_TOKEN', baseUrl: 'https://llm.example.com' });
    expect(credentialRequest(values, 'codex')).toEqual({ secret: values.secret, kind: 'BEARER_TOKEN' });
  });
});

describe('access rows', () => {
  it('pairs members with their binds; the owner and admins have access by role', () => {
    const members = [
      { id: 1, email: 'owner@x.test', role: 'owner' as const, status: 'active' },
      { id: 2, email: 'admin@x.test', role: 'admin' as const, status: 'active' },
      { id: 3, email: 'bound@x.test', role: 'member' as const, status: 'active' },
      { id: 4, email: 'free@x.test', role: 'member' as const, status: 'disabled' },
    ];
    const rows = accessRows(members, [{ id: 9, aiAccountId: 5, userId: '3' }]);
    expect(rows.map((row) => [row.member.email, row.bind?.id, row.byRole])).toEqual([
      ['owner@x.test', undefined, true],
      ['admin@x.test', undefined, true],
      ['bound@x.test', 9, false],
      ['free@x.test', undefined, false],
    ]);
  });

  it('reads every page of an account\'s binds, and no more than its bound', async () => {
    const seen = stubService((url) => {
      const page = Number(url.searchParams.get('page'));
      return answer(200, { items: [{ id: page, aiAccountId: 5, userId: page }], total: 40, totalPages: 40, page });
    });
    const binds = await fetchAccountBinds(5);
    expect(binds).toHaveLength(MAX_BIND_PAGES);
    expect(seen[0]).toBe('/api/v1/user-ai-account-binds?aiAccountId=5&page=1&size=100');
    expect(seen).toHaveLength(MAX_BIND_PAGES);
  });

  it('stops at the last page', async () => {
    const seen = stubService((url) => answer(200, { items: [], total: 0, totalPages: 1, page: Number(url.searchParams.get('page')) }));
    await expect(fetchAccountBinds(5)).resolves.toEqual([]);
    expect(seen).toHaveLength(1);
  });
});

describe('credential states of a page', () => {
  it('asks only for remote-sync accounts and leaves out one that cannot be read', async () => {
    const credential = { set: true, kind: 'API_KEY', baseUrl: null, lastFour: 'wxyz', setAt: 1, setBy: { id: 1, email: 'o@x.test' } };
    const seen = stubService((url) => (url.pathname.includes('/3/') ? answer(404, { error: 'not_found' }) : answer(200, { credential })));
    const items: AiAccount[] = [account(1, { usageScope: 'CLOUD_SYNC' }), account(2), account(3, { usageScope: 'CLOUD_SYNC' })];
    const map = await fetchCredentials(items);
    expect(seen.sort()).toEqual(['/api/v1/ai-accounts/1/credential', '/api/v1/ai-accounts/3/credential']);
    expect([...map.keys()]).toEqual(['1']);
    expect(map.get('1')?.lastFour).toBe('wxyz');
  });
});
