import { afterEach, describe, expect, it, vi } from 'vitest';
import { acknowledgeUsageBatch, setUsageUser, takeUsageBatch, waitingUsageCount } from '../host';
import { reportUsage } from '../usage';
import { API_ORIGIN } from '../config';

function hostAnswering(answer: unknown) {
  const invoke = vi.fn(async (_command: string, _args?: Record<string, unknown>) => answer);
  Object.defineProperty(window, '__ZEMKO__', { value: { invoke }, configurable: true });
  return invoke;
}

afterEach(() => {
  Reflect.deleteProperty(window, '__ZEMKO__');
  vi.unstubAllGlobals();
});

describe('the host\'s usage commands', () => {
  const BATCH = { id: 'a'.repeat(32), records: [{ id: 'r1', occurredAt: 1, model: 'm', tokens: { input: 1 } }] };

  it.each([
    { name: 'sign-in names the user', call: () => setUsageUser('42'), command: 'usage_set_user', args: { userId: '42' }, answer: null, value: undefined },
    { name: 'sign-out names nobody', call: () => setUsageUser(null), command: 'usage_set_user', args: { userId: null }, answer: null, value: undefined },
    { name: 'a batch is handed over as it comes', call: takeUsageBatch, command: 'usage_take_batch', args: {}, answer: BATCH, value: BATCH },
    { name: 'nothing waiting is null', call: takeUsageBatch, command: 'usage_take_batch', args: {}, answer: null, value: null },
    { name: 'an accepted batch is acknowledged without a reason', call: () => acknowledgeUsageBatch('b1'), command: 'usage_acknowledge_batch', args: { batchId: 'b1' }, answer: null, value: undefined },
    { name: 'a refused batch carries the service\'s code', call: () => acknowledgeUsageBatch('b1', 'invalid_request'), command: 'usage_acknowledge_batch', args: { batchId: 'b1', refused: 'invalid_request' }, answer: null, value: undefined },
    { name: 'the waiting count is read', call: waitingUsageCount, command: 'usage_spool_info', args: {}, answer: { waiting: 12 }, value: 12 },
    { name: 'a waiting count of another form is none', call: waitingUsageCount, command: 'usage_spool_info', args: {}, answer: { waiting: '12' }, value: 0 },
  ])('$name', async ({ call, command, args, answer, value }) => {
    const invoke = hostAnswering(answer);
    await expect(call()).resolves.toEqual(value);
    expect(invoke.mock.calls).toEqual([[command, args]]);
  });

  it('fails outside the desktop client', async () => {
    await expect(takeUsageBatch()).rejects.toThrow('the desktop host is not present');
  });
});

describe('reporting a batch', () => {
  it('posts exactly the records under the batch id as key', async () => {
    localStorage.setItem('zemko.token', 'tok');
    const fetchStub = vi.fn(async (_url: string, _init: RequestInit) => new Response('{"accepted":1,"duplicates":0}', { status: 201 }));
    vi.stubGlobal('fetch', fetchStub);
    const records = [{ id: 'r1', occurredAt: 1700000000, model: 'gpt', tokens: { input: 3, output: 4 } }];
    await expect(reportUsage(records, 'k'.repeat(32))).resolves.toEqual({ accepted: 1, duplicates: 0 });
    const [url, init] = fetchStub.mock.calls[0];
    expect(url).toBe(`${API_ORIGIN}/api/v1/usage/records`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json', 'Idempotency-Key': 'k'.repeat(32) });
    expect(JSON.parse(init.body as string)).toEqual({ records });
  });
});
