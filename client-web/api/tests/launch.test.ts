import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../client';
import { serviceOrigin } from '../config';
import {
  familyOf,
  handOverRelayKey,
  launchErrorKind,
  openTerminal,
  prepareLaunch,
  relayBaseUrl,
  relayStatus,
  revokeLocalKey,
} from '../launch';
import { ensureRelayKeyHeld } from '../relayHandOver';
import type { RelayKey } from '../relayKeys';
import { saveSession } from '../storage';
import { serviceStub } from '../../shell/tests/renderApp';
import { FakeLaunchHost } from './fakeLaunchHost';
import { fakeRelayKeys } from './fakeRelayKeys';

function hostAnswering(answer: unknown) {
  const invoke = vi.fn(async (_command: string, _args?: Record<string, unknown>) => answer);
  Object.defineProperty(window, '__ZEMKO__', { value: { invoke }, configurable: true });
  return invoke;
}

afterEach(() => {
  FakeLaunchHost.uninstall();
  vi.unstubAllGlobals();
});

describe('the host\'s launch commands', () => {
  const PREPARED = { baseUrl: 'http://127.0.0.1:5317/accounts/7/anthropic', localKey: { id: 'a1', key: 'zlk_x', createdAt: 1 } };
  const OK = { ok: true };

  it.each([
    { name: 'the relay status', call: relayStatus, command: 'relay_status', args: undefined, answer: { held: false, deviceName: 'Desktop — box' }, value: { held: false, deviceName: 'Desktop — box' } },
    {
      name: 'a hand-over carries the user, the key and the service',
      call: () => handOverRelayKey({ user: '4', relayKey: 'zrk_1', serviceUrl: 'http://svc' }),
      command: 'relay_hand_over',
      args: { user: '4', relayKey: 'zrk_1', serviceUrl: 'http://svc' },
      answer: OK,
      value: undefined,
    },
    {
      name: 'a Claude account of this device is prepared on the Anthropic route',
      call: () => prepareLaunch({ id: '7', aiType: 'claude', usageScope: 'LOCAL' }),
      command: 'launch_prepare',
      args: { accountId: 7, kind: 'LOCAL', family: 'anthropic' },
      answer: PREPARED,
      value: PREPARED,
    },
    {
      name: 'a team Codex account is prepared on the OpenAI route',
      call: () => prepareLaunch({ id: 9, aiType: 'codex', usageScope: 'CLOUD_SYNC' }),
      command: 'launch_prepare',
      args: { accountId: 9, kind: 'CLOUD_SYNC', family: 'openai' },
      answer: PREPARED,
      value: PREPARED,
    },
    { name: 'a local key is revoked by its account', call: () => revokeLocalKey('9'), command: 'local_key_revoke', args: { accountId: 9 }, answer: OK, value: undefined },
    {
      name: 'the terminal is opened for a tool',
      call: () => openTerminal(9, 'codex'),
      command: 'launch_terminal',
      args: { accountId: 9, tool: 'codex' },
      answer: { started: true, program: 'codex' },
      value: { started: true, program: 'codex' },
    },
  ])('$name', async ({ call, command, args, answer, value }) => {
    const invoke = hostAnswering(answer);
    await expect(call()).resolves.toEqual(value);
    expect(invoke.mock.calls).toEqual([[command, args]]);
  });

  it('fails outside the desktop client', async () => {
    await expect(relayStatus()).rejects.toThrow('the desktop host is not present');
  });

  it.each([
    ['claude', 'anthropic'],
    ['codex', 'openai'],
    ['workbuddy', 'openai'],
  ])('the family of %s is the relay\'s: %s', (aiType, family) => {
    expect(familyOf(aiType)).toBe(family);
  });

  it.each([
    ['launch_prepare: signed_out', 'signed_out'],
    ['launch_prepare: gateway_not_running', 'gateway_not_running'],
    ['launch_terminal: no_terminal', 'no_terminal'],
    ['launch_terminal: not_prepared', 'not_prepared'],
    ['something else', undefined],
  ])('a refusal "%s" is of kind %s', (message, kind) => {
    expect(launchErrorKind(new Error(message))).toBe(kind);
  });

  it.each([
    { service: 'https://team.example.com', id: 12, family: 'openai' as const, url: 'https://team.example.com/relay/v1/accounts/12/openai/v1' },
    { service: 'https://team.example.com/', id: 12, family: 'anthropic' as const, url: 'https://team.example.com/relay/v1/accounts/12/anthropic' },
  ])('the relay base URL of $family on $service', ({ service, id, family, url }) => {
    expect(relayBaseUrl(service, id, family)).toBe(url);
  });
});

describe('handing a relay key to the host', () => {
  let host: FakeLaunchHost;
  const key = (id: number, name: string): RelayKey => ({ id, name, createdAt: 1, lastUsedAt: null });

  beforeEach(() => {
    saveSession('tok', { id: 1, email: 'member@example.com' });
    host = new FakeLaunchHost({ user: '1' });
    host.install();
  });

  function service(keys: RelayKey[], refuseCreate?: { status: number; error: string }) {
    const relayKeys = fakeRelayKeys(keys, refuseCreate);
    const stub = serviceStub((method, path, body) => relayKeys(method, path, body) ?? new Response(null, { status: 404 }));
    vi.stubGlobal('fetch', stub.fetchStub);
    return stub.requests;
  }

  it('asks the service nothing while the host holds a key for the user', async () => {
    host.relayKeyHeld = { user: '1', relayKey: 'zrk_old', serviceUrl: 'http://svc' };
    const requests = service([]);
    await ensureRelayKeyHeld('1');
    expect(requests).toEqual([]);
    expect(host.callsOf('relay_hand_over')).toEqual([]);
  });

  it('revokes the device\'s earlier keys, keeps the others, and hands over a new one named after the device', async () => {
    const keys = [key(1, host.deviceName), key(2, 'work laptop'), key(3, host.deviceName)];
    const requests = service(keys);
    await ensureRelayKeyHeld('1');
    expect(requests.map((r) => `${r.method} ${new URL(r.url).pathname}`)).toEqual([
      'GET /api/v1/relay-keys',
      'DELETE /api/v1/relay-keys/1',
      'DELETE /api/v1/relay-keys/3',
      'POST /api/v1/relay-keys',
    ]);
    expect(requests[3].body).toEqual({ name: host.deviceName });
    expect(keys.map((k) => k.name)).toEqual(['work laptop', host.deviceName]);
    expect(host.relayKeyHeld).toEqual({ user: '1', relayKey: 'zrk_secret_101', serviceUrl: serviceOrigin() });
    // The key went to the host only.
    expect(JSON.stringify({ ...localStorage })).not.toContain('zrk_secret');
    expect(JSON.stringify({ ...sessionStorage })).not.toContain('zrk_secret');
  });

  it('hands over a new key when the host holds one of another user', async () => {
    host.relayKeyHeld = { user: '2', relayKey: 'zrk_theirs', serviceUrl: 'http://svc' };
    service([]);
    await ensureRelayKeyHeld('1');
    expect(host.relayKeyHeld?.user).toBe('1');
  });

  it('makes one key for two launches at once', async () => {
    const keys: RelayKey[] = [];
    service(keys);
    await Promise.all([ensureRelayKeyHeld('1'), ensureRelayKeyHeld('1')]);
    expect(keys).toHaveLength(1);
    expect(host.callsOf('relay_hand_over')).toHaveLength(1);
  });

  it('hands nothing over when the service refuses the key', async () => {
    service([], { status: 409, error: 'relay_key_limit_reached' });
    await expect(ensureRelayKeyHeld('1')).rejects.toEqual(new ApiError('relay_key_limit_reached', 409));
    expect(host.callsOf('relay_hand_over')).toEqual([]);
  });

  it('fails when the host refuses the key for a user it was not told of, and revokes the key nobody holds', async () => {
    const keys = [key(2, 'work laptop')];
    const requests = service(keys);
    await expect(ensureRelayKeyHeld('5')).rejects.toThrow('not the signed-in user');
    expect(host.relayKeyHeld).toBeNull();
    expect(requests.at(-1)).toMatchObject({ method: 'DELETE', url: expect.stringMatching(/\/api\/v1\/relay-keys\/101$/) });
    expect(keys.map((k) => k.name)).toEqual(['work laptop']);
  });
});
