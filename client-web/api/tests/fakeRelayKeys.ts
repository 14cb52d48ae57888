import type { RelayKey } from '../relayKeys';
import { json } from '../../shell/tests/renderApp';

/** The service's relay-key endpoints over a list, for the hand-over before a launch. */
export function fakeRelayKeys(keys: RelayKey[], refuseCreate?: { status: number; error: string }) {
  let next = 100;
  return (method: string, path: string, body: unknown): Response | undefined => {
    if (path === '/api/v1/relay-keys' && method === 'GET') return json(200, { items: keys });
    if (path === '/api/v1/relay-keys' && method === 'POST') {
      if (refuseCreate) return json(refuseCreate.status, { error: refuseCreate.error });
      next += 1;
      const relayKey: RelayKey = { id: next, name: (body as { name: string }).name, createdAt: 1_700_000_000, lastUsedAt: null };
      keys.push(relayKey);
      return json(201, { relayKey, key: `zrk_secret_${next}` });
    }
    const revoked = /^\/api\/v1\/relay-keys\/(\d+)$/.exec(path);
    if (revoked && method === 'DELETE') {
      const at = keys.findIndex((key) => key.id === Number(revoked[1]));
      if (at < 0) return json(404, { error: 'not_found' });
      keys.splice(at, 1);
      return json(200, { ok: true });
    }
    return undefined;
  };
}
