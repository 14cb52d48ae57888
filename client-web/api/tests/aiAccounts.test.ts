import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  aiAccountGroupListPath,
  aiAccountListPath,
  bindListPath,
  createAiAccount,
  createAiAccountGroup,
  deleteAiAccountGroup,
  launchAiAccount,
  listAiAccountGroups,
  listAiAccounts,
  listUserAiAccountBinds,
  purgeAiAccount,
  restoreAiAccount,
  setAiAccountPinned,
  trashAiAccount,
  updateAiAccount,
  updateAiAccountGroup,
  type AiAccountFields,
  type AiAccountQuery,
  type BindQuery,
} from '../aiAccounts';
import { ApiError } from '../client';
import { API_ORIGIN } from '../config';

describe('AI account list path', () => {
  const cases: { query: AiAccountQuery; path: string }[] = [
    { query: {}, path: '/api/v1/ai-accounts' },
    { query: { page: 1, size: 1, trash: true }, path: '/api/v1/ai-accounts?page=1&size=1&trash=true' },
    { query: { page: 0, q: '', groupId: '' }, path: '/api/v1/ai-accounts' },
    { query: { pinned: false, trash: false }, path: '/api/v1/ai-accounts?pinned=false&trash=false' },
    { query: { q: 'my  team acct' }, path: '/api/v1/ai-accounts?q=my++team+acct' },
    { query: { q: 'a&b=c?' }, path: '/api/v1/ai-accounts?q=a%26b%3Dc%3F' },
    { query: { size: 0, groupId: 0 }, path: '/api/v1/ai-accounts' },
    {
      // Members given in a scrambled order still come out in the fixed one.
      query: {
        trash: true,
        pinned: true,
        groupId: 'g7',
        usageScope: 'LOCAL',
        accountType: 'REMOTE',
        status: 'active',
        aiType: 'codex',
        q: 'x',
        size: 20,
        page: 3,
      },
      path: '/api/v1/ai-accounts?page=3&size=20&q=x&aiType=codex&status=active&accountType=REMOTE&usageScope=LOCAL&groupId=g7&pinned=true&trash=true',
    },
  ];
  it.each(cases)('$path', ({ query, path }) => {
    expect(aiAccountListPath(query)).toBe(path);
  });
});

describe('group and bind list paths', () => {
  it.each([
    { page: 0, size: 20, path: '/api/v1/ai-account-groups?size=20' },
    { page: 2, size: 20, path: '/api/v1/ai-account-groups?page=2&size=20' },
  ])('groups page $page', ({ page, size, path }) => {
    expect(aiAccountGroupListPath(page, size)).toBe(path);
  });

  const bindCases: { query: BindQuery; path: string }[] = [
    { query: { page: 1, size: 100 }, path: '/api/v1/user-ai-account-binds?page=1&size=100' },
    { query: { aiAccountId: 5, page: 1, size: 10 }, path: '/api/v1/user-ai-account-binds?aiAccountId=5&page=1&size=10' },
    {
      query: { userId: 'u 1', aiAccountId: 'a', page: 2, size: 5 },
      path: '/api/v1/user-ai-account-binds?aiAccountId=a&userId=u+1&page=2&size=5',
    },
    { query: { aiAccountId: '', userId: '', page: 1, size: 100 }, path: '/api/v1/user-ai-account-binds?page=1&size=100' },
  ];
  it.each(bindCases)('binds $path', ({ query, path }) => {
    expect(bindListPath(query)).toBe(path);
  });
});

interface Sent {
  path: string;
  method: string;
  contentType: string | undefined;
  body: unknown;
}

function stubService(answer: unknown, status = 200): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    sent.push({
      path: url.slice(API_ORIGIN.length),
      method: init.method ?? 'GET',
      contentType: headers['Content-Type'],
      body: init.body === undefined ? undefined : (JSON.parse(init.body as string) as unknown),
    });
    return new Response(answer === undefined ? null : JSON.stringify(answer), { status });
  });
  return sent;
}

afterEach(() => vi.unstubAllGlobals());

const FIELDS: AiAccountFields = {
  name: 'Main',
  account: 'a@b.co',
  aiType: 'codex',
  platform: null,
  accountType: 'SELF_BUILT',
  usageScope: 'LOCAL',
  supportedDevTools: [],
  autoRenew: false,
};

describe('operations send their request', () => {
  const JSON_TYPE = 'application/json';
  const cases: { name: string; call: () => Promise<unknown>; sent: Omit<Sent, 'contentType'>; json: boolean }[] = [
    { name: 'create', call: () => createAiAccount(FIELDS), sent: { path: '/api/v1/ai-accounts', method: 'POST', body: FIELDS }, json: true },
    {
      name: 'update',
      call: () => updateAiAccount(9, FIELDS, 'r3'),
      sent: { path: '/api/v1/ai-accounts/9', method: 'PUT', body: { ...FIELDS, expectedRevision: 'r3' } },
      json: true,
    },
    { name: 'pin', call: () => setAiAccountPinned(9, false), sent: { path: '/api/v1/ai-accounts/9/pin', method: 'POST', body: { pinned: false } }, json: true },
    { name: 'trash', call: () => trashAiAccount(9), sent: { path: '/api/v1/ai-accounts/9', method: 'DELETE', body: undefined }, json: false },
    { name: 'restore', call: () => restoreAiAccount(9), sent: { path: '/api/v1/ai-accounts/9/restore', method: 'POST', body: undefined }, json: false },
    { name: 'purge', call: () => purgeAiAccount(9), sent: { path: '/api/v1/ai-accounts/9/permanent', method: 'DELETE', body: undefined }, json: false },
    { name: 'launch', call: () => launchAiAccount(9), sent: { path: '/api/v1/ai-accounts/9/launch', method: 'POST', body: undefined }, json: false },
    { name: 'create group', call: () => createAiAccountGroup('G'), sent: { path: '/api/v1/ai-account-groups', method: 'POST', body: { name: 'G' } }, json: true },
    {
      name: 'rename group',
      call: () => updateAiAccountGroup('g1', 'H', 4),
      sent: { path: '/api/v1/ai-account-groups/g1', method: 'PUT', body: { name: 'H', expectedRevision: 4 } },
      json: true,
    },
    { name: 'delete group', call: () => deleteAiAccountGroup('g1'), sent: { path: '/api/v1/ai-account-groups/g1', method: 'DELETE', body: undefined }, json: false },
  ];
  it.each(cases)('$name', async ({ call, sent, json }) => {
    const requests = stubService(undefined, 204);
    await call();
    expect(requests).toEqual([{ ...sent, contentType: json ? JSON_TYPE : undefined }]);
  });
});

describe('operations hand back what the caller uses', () => {
  it('create and update give the saved record', async () => {
    stubService({ aiAccount: { id: 1, name: 'Main' }, other: true }, 201);
    await expect(createAiAccount(FIELDS)).resolves.toEqual({ id: 1, name: 'Main' });
    stubService({ group: { id: 'g', name: 'G' } });
    await expect(updateAiAccountGroup('g', 'G', 1)).resolves.toEqual({ id: 'g', name: 'G' });
  });

  it('lists give the envelope and binds their items', async () => {
    const envelope = { items: [{ id: 1 }], total: 1, totalPages: 1, page: 1 };
    const sent = stubService(envelope);
    await expect(listAiAccounts({ page: 1, size: 20 })).resolves.toEqual(envelope);
    await expect(listAiAccountGroups(1, 20)).resolves.toEqual(envelope);
    await expect(listUserAiAccountBinds({ page: 1, size: 100 })).resolves.toEqual([{ id: 1 }]);
    expect(sent.map((s) => s.path)).toEqual([
      '/api/v1/ai-accounts?page=1&size=20',
      '/api/v1/ai-account-groups?page=1&size=20',
      '/api/v1/user-ai-account-binds?page=1&size=100',
    ]);
  });

  it('passes a refusal on unchanged', async () => {
    stubService({ error: 'revision_conflict' }, 409);
    const error = await updateAiAccount(1, FIELDS, 1).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code: 'revision_conflict', status: 409 });
  });
});
