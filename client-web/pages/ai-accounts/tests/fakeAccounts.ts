import { vi } from 'vitest';
import type { AiAccount, UserAiAccountBind } from '../../../api/aiAccounts';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';

export function account(id: number, extra: Partial<AiAccount> = {}): AiAccount {
  return {
    id,
    name: `Acct ${id}`,
    account: `login${id}@ai.test`,
    aiType: 'codex',
    platform: null,
    accountType: 'SELF_BUILT',
    usageScope: 'LOCAL',
    supportedDevTools: [],
    autoRenew: false,
    pinned: false,
    revision: 1,
    lastLaunchedAt: null,
    ...extra,
  };
}

interface FakeState {
  accounts: AiAccount[];
  trashed: AiAccount[];
  binds: UserAiAccountBind[];
  /** Paths (with query) whose GET answers with a refusal. */
  refuse?: (path: string) => boolean;
  /** The refusal's code: "forbidden" unless given. */
  refusal?: 'forbidden' | 'unauthorized';
  /** Paths (with query) whose answer waits until the promise returned settles. */
  hold?: (path: string) => Promise<void> | undefined;
  /** Further endpoints, asked first; undefined passes the request on. */
  more?: (method: string, path: string, body: unknown) => Response | undefined;
}

const REFUSAL_STATUS = { forbidden: 403, unauthorized: 401 };

function paged(items: AiAccount[], url: URL) {
  const page = Number(url.searchParams.get('page') ?? 1);
  const size = Number(url.searchParams.get('size') ?? 20);
  const q = url.searchParams.get('q');
  const matching = q ? items.filter((a) => a.name.includes(q)) : items;
  return {
    items: matching.slice((page - 1) * size, page * size),
    total: matching.length,
    totalPages: Math.max(1, Math.ceil(matching.length / size)),
    page,
  };
}

/** A small in-memory stand-in for the service's AI-account endpoints. */
export function fakeService(state: FakeState) {
  return (method: string, path: string, body: unknown): Response => {
    const url = new URL(path, 'http://svc');
    const more = state.more?.(method, path, body);
    if (more) return more;
    if (method === 'GET' && state.refuse?.(path)) {
      const refusal = state.refusal ?? 'forbidden';
      return json(REFUSAL_STATUS[refusal], { error: refusal });
    }
    if (method === 'GET' && url.pathname === '/api/v1/user-ai-account-binds') return json(200, { items: state.binds });
    if (method === 'GET' && url.pathname === '/api/v1/ai-accounts') {
      const source = url.searchParams.get('trash') === 'true' ? state.trashed : state.accounts;
      return json(200, paged(source, url));
    }
    if (method === 'POST' && url.pathname === '/api/v1/ai-accounts') {
      const created = account(100 + state.accounts.length, body as Partial<AiAccount>);
      state.accounts.push(created);
      return json(201, { aiAccount: created });
    }
    const id = Number(url.pathname.split('/')[4]);
    const target = state.accounts.find((a) => a.id === id);
    if (method === 'PUT' && target) {
      const { expectedRevision, ...fields } = body as Record<string, unknown>;
      if (expectedRevision !== target.revision) return json(409, { error: 'revision_conflict' });
      Object.assign(target, fields, { revision: Number(target.revision) + 1 });
      return json(200, { aiAccount: target });
    }
    if (method === 'POST' && url.pathname.endsWith('/launch') && target) {
      target.lastLaunchedAt = Math.floor(Date.now() / 1000);
      return json(200, { ok: true });
    }
    if (method === 'POST' && url.pathname.endsWith('/pin') && target) {
      target.pinned = (body as { pinned: boolean }).pinned;
      return new Response(null, { status: 204 });
    }
    return json(404, { error: 'not_found' });
  };
}

export function openListPage(state: FakeState) {
  saveSession('tok', { id: 1, email: 'owner@example.com' });
  const answer = fakeService(state);
  const stub = serviceStub(async (method, path, body) => {
    await state.hold?.(path);
    return answer(method, path, body);
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  const view = renderApp('/main');
  return { ...stub, ...view };
}

/** Paths of the account list loads (not the one-record count requests). */
export function listLoads(requests: { url: string; method: string }[]): string[] {
  return requests
    .filter((r) => r.method === 'GET' && r.url.includes('/api/v1/ai-accounts?') && !r.url.includes('size=1&') && !r.url.endsWith('size=1'))
    .map((r) => new URL(r.url).search);
}
