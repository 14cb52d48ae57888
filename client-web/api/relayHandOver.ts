import { serviceOrigin } from './config';
import { handOverRelayKey, relayStatus } from './launch';
import { createRelayKey, listRelayKeys, revokeRelayKey } from './relayKeys';

let pending: Promise<void> | undefined;

/**
 * Makes sure the host holds a relay key of the signed-in member. The page holds the session, so
 * it makes the key; the host keeps it in memory, and the page never stores it. A key of an
 * earlier run on this device carries the device's name: it is revoked first, since the service
 * allows a member only a few keys and nobody holds that one any more.
 */
export function ensureRelayKeyHeld(userId: string): Promise<void> {
  // Two launches at once would each make a key: the second waits for the first instead.
  pending ??= handOverNewKey(userId).finally(() => {
    pending = undefined;
  });
  return pending;
}

async function handOverNewKey(userId: string): Promise<void> {
  const status = await relayStatus();
  if (status.held) return;
  const earlier = (await listRelayKeys()).filter((key) => key.name === status.deviceName);
  for (const key of earlier) await revokeRelayKey(key.id);
  const created = await createRelayKey(status.deviceName);
  try {
    await handOverRelayKey({ user: userId, relayKey: created.key, serviceUrl: serviceOrigin() });
  } catch (error) {
    // A key nobody holds would only take one of the member's places.
    await revokeRelayKey(created.relayKey.id).catch(() => undefined);
    throw error;
  }
}
