import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../api/client';
import { saveSession } from '../../api/storage';
import {
  DRAIN_INTERVAL_MS,
  drainUsage,
  FIRST_RETRY_MS,
  LONGEST_RETRY_MS,
  startUsageUpload,
  stepAfter,
  USAGE_UPLOADED_EVENT,
} from '../usageUpload';
import { BATCH_LIMIT, SpoolStandIn, spooledRecords } from './spoolStandIn';

const USER = '7';

interface Post {
  key: string | undefined;
  ids: string[];
  at: number;
}

type Answer = Response | Error;

const answer = (status: number, body: unknown = {}, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });
const ACCEPTED = () => answer(201, { accepted: 1, duplicates: 0 });
const NETWORK_DOWN = () => new TypeError('Failed to fetch');

/** The service as the uploader meets it: answers posts from a script, then accepts everything. */
function stubService(script: (() => Answer)[] = []) {
  const posts: Post[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    expect(new URL(url).pathname).toBe('/api/v1/usage/records');
    const headers = init.headers as Record<string, string>;
    const body = JSON.parse(init.body as string) as { records: { id: string }[] };
    posts.push({ key: headers['Idempotency-Key'], ids: body.records.map((r) => r.id), at: Date.now() });
    const next = (script.shift() ?? ACCEPTED)();
    if (next instanceof Error) throw next;
    return next;
  });
  return posts;
}

function hostWith(recordCount: number) {
  const spool = new SpoolStandIn();
  spool.add(USER, spooledRecords(recordCount));
  spool.add('8', spooledRecords(3, 'another-users-model'));
  Object.defineProperty(window, '__ZEMKO__', { value: { invoke: spool.invoke.bind(spool) }, configurable: true });
  return spool;
}

/** A host where USER is signed in, with two batches: 500 records and 100. */
async function signedInHost() {
  const spool = hostWith(BATCH_LIMIT + 100);
  await spool.invoke('usage_set_user', { userId: USER });
  const first = (await spool.invoke('usage_take_batch')) as { id: string; records: { id: string }[] };
  return { spool, first: first.id, firstIds: first.records.map((r) => r.id) };
}

async function drainToEnd(signal = new AbortController().signal) {
  const done = drainUsage(signal);
  await vi.runAllTimersAsync();
  await done;
}

beforeEach(() => {
  vi.useFakeTimers();
  saveSession('tok', { id: 7, email: 'ann@example.com' });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(window, '__ZEMKO__');
});

describe('what the uploader does with each answer of the service', () => {
  const cases: {
    name: string;
    script: (() => Answer)[];
    firstKeys: number;
    firstAck?: string | null;
    waitedMs?: number;
    nextBatchPosted: boolean;
  }[] = [
    { name: '201 accepted: acknowledged', script: [ACCEPTED], firstKeys: 1, firstAck: null, nextBatchPosted: true },
    { name: '503: same key again after a pause', script: [() => answer(503, { error: 'service_unavailable' })], firstKeys: 2, firstAck: null, waitedMs: FIRST_RETRY_MS, nextBatchPosted: true },
    { name: '500: same key again after a pause', script: [() => answer(500, { error: 'internal_error' })], firstKeys: 2, firstAck: null, waitedMs: FIRST_RETRY_MS, nextBatchPosted: true },
    { name: '502 from a proxy without a body: same key again', script: [() => new Response('<html>', { status: 502 })], firstKeys: 2, firstAck: null, waitedMs: FIRST_RETRY_MS, nextBatchPosted: true },
    { name: 'no connection: same key again after a pause', script: [NETWORK_DOWN], firstKeys: 2, firstAck: null, waitedMs: FIRST_RETRY_MS, nextBatchPosted: true },
    { name: '429 with Retry-After: waits as asked, then the same key', script: [() => answer(429, { error: 'rate_limited' }, { 'Retry-After': '7' })], firstKeys: 2, firstAck: null, waitedMs: 7000, nextBatchPosted: true },
    { name: '429 without Retry-After: waits the growing delay', script: [() => answer(429, { error: 'rate_limited' })], firstKeys: 2, firstAck: null, waitedMs: FIRST_RETRY_MS, nextBatchPosted: true },
    { name: '401 expired session: stops, the batch keeps waiting', script: [() => answer(401, { error: 'unauthorized' })], firstKeys: 1, nextBatchPosted: false },
    { name: '400 invalid_request: set aside, the next batch goes', script: [() => answer(400, { error: 'invalid_request' })], firstKeys: 1, firstAck: 'invalid_request', nextBatchPosted: true },
    { name: '422 usage_too_large: set aside, the next batch goes', script: [() => answer(422, { error: 'usage_too_large' })], firstKeys: 1, firstAck: 'usage_too_large', nextBatchPosted: true },
    { name: '409 idempotency_conflict: set aside, the next batch goes', script: [() => answer(409, { error: 'idempotency_conflict' })], firstKeys: 1, firstAck: 'idempotency_conflict', nextBatchPosted: true },
    { name: '403 without a code: set aside as http_403', script: [() => new Response('', { status: 403 })], firstKeys: 1, firstAck: 'http_403', nextBatchPosted: true },
  ];

  it.each(cases)('$name', async ({ script, firstKeys, firstAck, waitedMs, nextBatchPosted }) => {
    const { spool, first, firstIds } = await signedInHost();
    const posts = stubService([...script]);
    await drainToEnd();

    const firstPosts = posts.filter((p) => p.key === first);
    expect(firstPosts).toHaveLength(firstKeys);
    expect(posts[0].key).toBe(first);
    expect(posts[0].ids).toEqual(firstIds);
    if (waitedMs !== undefined) expect(firstPosts[1].at - firstPosts[0].at).toBe(waitedMs);
    const ackOfFirst = spool.acknowledgements.filter((a) => a.batchId === first);
    if (firstAck === undefined) expect(ackOfFirst).toEqual([]);
    else expect(ackOfFirst).toEqual([firstAck === null ? { batchId: first } : { batchId: first, refused: firstAck }]);
    expect(posts.some((p) => p.key !== first)).toBe(nextBatchPosted);
    expect(spool.pending(USER)).toHaveLength(nextBatchPosted ? 0 : BATCH_LIMIT + 100);
    if (firstAck) expect(spool.setAside).toHaveLength(BATCH_LIMIT);
    expect(spool.pending('8')).toHaveLength(3);
  });

  it('acknowledges nothing before the service has accepted the batch', async () => {
    const { spool, first } = await signedInHost();
    const posts = stubService([() => answer(503, { error: 'service_unavailable' })]);
    const done = drainUsage(new AbortController().signal);
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS - 1);
    expect(posts.map((p) => p.key)).toEqual([first]);
    expect(spool.acknowledgements).toEqual([]);
    await vi.runAllTimersAsync();
    await done;
    expect(spool.acknowledgements[0]).toEqual({ batchId: first });
  });

  it('waits longer after each failure, up to a bound, always with the same key', async () => {
    const { first } = await signedInHost();
    const failures = Array.from({ length: 12 }, () => () => answer(503, { error: 'service_unavailable' }));
    const posts = stubService(failures);
    await drainToEnd();
    const retries = posts.filter((p) => p.key === first);
    expect(retries).toHaveLength(13);
    const gaps = retries.slice(1).map((p, i) => p.at - retries[i].at);
    expect(gaps.slice(0, 4)).toEqual([FIRST_RETRY_MS, 2 * FIRST_RETRY_MS, 4 * FIRST_RETRY_MS, 8 * FIRST_RETRY_MS]);
    expect(Math.max(...gaps)).toBe(LONGEST_RETRY_MS);
  });

  it.each([
    { name: 'a long Retry-After is bounded', failure: new ApiError('rate_limited', 429, 86_400), afterMs: LONGEST_RETRY_MS },
    { name: 'a Retry-After of 0 still waits a second', failure: new ApiError('rate_limited', 429, 0), afterMs: 1000 },
    { name: 'a failure that is no service answer is retried', failure: new Error('odd'), afterMs: FIRST_RETRY_MS },
  ])('$name', ({ failure, afterMs }) => {
    expect(stepAfter(failure, 0)).toEqual({ kind: 'retry', afterMs });
  });

  it('sets a refusal with an empty code aside under its status', () => {
    expect(stepAfter(new ApiError('', 400), 0)).toEqual({ kind: 'set_aside', code: 'http_400' });
  });

  it('ends the session and posts nothing more after a 401', async () => {
    await signedInHost();
    const posts = stubService([() => answer(401, { error: 'unauthorized' })]);
    await drainToEnd();
    expect(posts).toHaveLength(1);
    expect(localStorage.getItem('zemko.token')).toBeNull();
  });

  it('announces each accepted batch, so that the usage page loads again', async () => {
    await signedInHost();
    stubService();
    const uploaded = vi.fn();
    window.addEventListener(USAGE_UPLOADED_EVENT, uploaded);
    await drainToEnd();
    window.removeEventListener(USAGE_UPLOADED_EVENT, uploaded);
    expect(uploaded).toHaveBeenCalledTimes(2);
  });
});

describe('a failed acknowledgement', () => {
  it('takes the next batch, which is the same one again, and sends it under the same key', async () => {
    const { spool, first } = await signedInHost();
    let failed = false;
    spool.fail.usage_acknowledge_batch = () => {
      if (failed) return undefined;
      failed = true;
      return new Error('unknown usage batch');
    };
    const posts = stubService();
    await drainToEnd();
    expect(posts.map((p) => p.key)).toEqual([first, first, expect.not.stringMatching(first)]);
    expect(spool.pending(USER)).toEqual([]);
  });

  it('ends the drain when the same batch cannot be acknowledged twice, until the next period', async () => {
    const { spool, first } = await signedInHost();
    // Refused more often than a drain asks, so that a drain that kept asking would be seen.
    let refusals = 5;
    spool.fail.usage_acknowledge_batch = () => (refusals-- > 0 ? new Error('journal not writable') : undefined);
    const posts = stubService();
    await drainToEnd();
    expect(posts.map((p) => p.key)).toEqual([first, first]);
    expect(spool.pending(USER)).toHaveLength(BATCH_LIMIT + 100);
  });
});

describe('one drain at a time', () => {
  it('lets a second drain of the page join the running one', async () => {
    const { spool } = await signedInHost();
    const posts = stubService([NETWORK_DOWN, NETWORK_DOWN]);
    const signal = new AbortController().signal;
    const both = Promise.all([drainUsage(signal), drainUsage(signal)]);
    await vi.runAllTimersAsync();
    await both;
    expect(new Set(posts.map((p) => p.key)).size).toBe(2);
    expect(posts).toHaveLength(4);
    expect(spool.acknowledgements).toHaveLength(2);
  });

  it('does not start a periodic drain while one is still retrying', async () => {
    await signedInHost();
    const failures = Array.from({ length: 6 }, () => () => answer(503, { error: 'service_unavailable' }));
    const posts = stubService(failures);
    const stop = startUsageUpload(USER);
    // Retries at 2, 4, 8, 16 and 32 s: a period passes meanwhile.
    await vi.advanceTimersByTimeAsync(DRAIN_INTERVAL_MS + 1);
    const keys = new Set(posts.map((p) => p.key));
    expect(keys.size).toBe(1);
    expect(posts.map((p) => p.at - posts[0].at)).toEqual([0, 2000, 6000, 14000, 30000]);
    stop();
  });

  it('starts after a stopped uploader\'s drain has ended', async () => {
    const { spool } = await signedInHost();
    const posts = stubService([NETWORK_DOWN]);
    const stopped = new AbortController();
    const old = drainUsage(stopped.signal);
    await vi.advanceTimersByTimeAsync(0);
    stopped.abort();
    const fresh = drainUsage(new AbortController().signal);
    await vi.runAllTimersAsync();
    await Promise.all([old, fresh]);
    expect(posts).toHaveLength(3);
    expect(spool.pending(USER)).toEqual([]);
  });
});

describe('who is signed in', () => {
  it('tells the host the user before taking a batch, then drains every period; stopping says nobody', async () => {
    const spool = hostWith(2);
    const calls: string[] = [];
    const invoke = spool.invoke.bind(spool);
    Object.defineProperty(window, '__ZEMKO__', {
      value: { invoke: (command: string, args?: Record<string, unknown>) => (calls.push(command), invoke(command, args)) },
      configurable: true,
    });
    const posts = stubService();
    const stop = startUsageUpload(USER);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(0, 2)).toEqual(['usage_set_user', 'usage_take_batch']);
    expect(posts).toHaveLength(1);
    spool.add(USER, spooledRecords(1));
    await vi.advanceTimersByTimeAsync(DRAIN_INTERVAL_MS);
    expect(posts).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(DRAIN_INTERVAL_MS * 2);
    expect(spool.users).toEqual([USER, null]);
    expect(calls.filter((c) => c === 'usage_take_batch')).toHaveLength(4);
    expect(spool.pending('8')).toHaveLength(3);
  });

  it('takes no batch while the host has not been told the user, and tells it again next period', async () => {
    const spool = hostWith(1);
    let refusals = 1;
    spool.fail.usage_set_user = () => (refusals-- > 0 ? new Error('bridge busy') : undefined);
    const posts = stubService();
    const stop = startUsageUpload(USER);
    await vi.advanceTimersByTimeAsync(0);
    expect(spool.users).toEqual([]);
    expect(posts).toEqual([]);
    await vi.advanceTimersByTimeAsync(DRAIN_INTERVAL_MS);
    expect(posts).toHaveLength(1);
    expect(spool.users).toEqual([USER]);
    stop();
  });

  it('posts nothing of a batch taken while the user signed out', async () => {
    const { spool } = await signedInHost();
    const posts = stubService();
    let stop = () => undefined as void;
    const invoke = spool.invoke.bind(spool);
    const signOutDuringTake = async (command: string, args?: Record<string, unknown>) => {
      const result = await invoke(command, args);
      if (command === 'usage_take_batch') stop();
      return result;
    };
    Object.defineProperty(window, '__ZEMKO__', { value: { invoke: signOutDuringTake }, configurable: true });
    stop = startUsageUpload(USER);
    await vi.runAllTimersAsync();
    expect(posts).toEqual([]);
    expect(spool.users.at(-1)).toBeNull();
  });

  it('posts nothing more once stopped, even while a retry waits', async () => {
    await signedInHost();
    const posts = stubService([NETWORK_DOWN]);
    const stop = startUsageUpload(USER);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.runAllTimersAsync();
    expect(posts).toHaveLength(1);
  });
});
