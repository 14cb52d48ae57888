import { findSealingKey, sealingKey } from './keyStore';
import { readJson, REMEMBER_KEY } from './storage';
import type { RememberedCredential } from './types';

// Sealed form of the password: "v1.<iv>.<ciphertext>", both base64. The
// sign-in name is bound as additional data so a record cannot be re-labelled.
const VERSION = 'v1';

function toBase64(bytes: Uint8Array): string {
  let text = '';
  bytes.forEach((b) => {
    text += String.fromCharCode(b);
  });
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

function gcmParams(iv: Uint8Array, authId: string): AesGcmParams {
  return { name: 'AES-GCM', iv: iv as BufferSource, additionalData: new TextEncoder().encode(authId) };
}

export async function sealPassword(authId: string, password: string): Promise<string> {
  const key = await sealingKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await crypto.subtle.encrypt(gcmParams(iv, authId), key, new TextEncoder().encode(password));
  return [VERSION, toBase64(iv), toBase64(new Uint8Array(sealed))].join('.');
}

export async function openPassword(authId: string, sealed: string): Promise<string | undefined> {
  const [version, iv, data, ...rest] = sealed.split('.');
  if (version !== VERSION || iv === undefined || data === undefined || rest.length > 0) return undefined;
  const key = await findSealingKey();
  if (!key) return undefined;
  const plain = await crypto.subtle.decrypt(gcmParams(fromBase64(iv), authId), key, fromBase64(data) as BufferSource);
  return new TextDecoder().decode(plain);
}

function isStoredRecord(value: unknown): value is RememberedCredential {
  if (value === null || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return typeof record.authId === 'string' && typeof record.password === 'string';
}

/** The remembered credential, or nothing when absent or when the record cannot be opened. */
export async function loadRememberedCredential(): Promise<RememberedCredential | undefined> {
  try {
    const stored = readJson(REMEMBER_KEY);
    if (!isStoredRecord(stored)) return undefined;
    const password = await openPassword(stored.authId, stored.password);
    return password === undefined ? undefined : { authId: stored.authId, password };
  } catch {
    return undefined;
  }
}

export async function saveRememberedCredential(record: RememberedCredential): Promise<void> {
  const password = await sealPassword(record.authId, record.password);
  window.localStorage.setItem(REMEMBER_KEY, JSON.stringify({ authId: record.authId, password }));
}

export function clearRememberedCredential(): void {
  window.localStorage.removeItem(REMEMBER_KEY);
}
