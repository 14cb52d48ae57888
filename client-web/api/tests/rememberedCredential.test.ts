import { describe, expect, it } from 'vitest';
import { findSealingKey } from '../keyStore';
import {
  clearRememberedCredential,
  loadRememberedCredential,
  saveRememberedCredential,
} from '../rememberedCredential';

const KEY = 'zemko.remember-credential';

function storedRecord(): { authId: string; password: string } {
  return JSON.parse(localStorage.getItem(KEY) as string) as { authId: string; password: string };
}

/** Changes one character in the middle of the sealed data. */
function flipped(sealed: string): string {
  const at = sealed.lastIndexOf('.') + 4;
  return sealed.slice(0, at) + (sealed[at] === 'A' ? 'B' : 'A') + sealed.slice(at + 1);
}

describe('remembered credential', () => {
  it('round-trips without keeping the password in clear text', async () => {
    await saveRememberedCredential({ authId: 'a@b.co', password: 'secret pass 1' });
    const record = storedRecord();
    expect(Object.keys(record).sort()).toEqual(['authId', 'password']);
    expect(record.authId).toBe('a@b.co');
    expect(localStorage.getItem(KEY)).not.toContain('secret');
    await expect(loadRememberedCredential()).resolves.toEqual({ authId: 'a@b.co', password: 'secret pass 1' });
  });

  it('keeps its key in IndexedDB where its bytes cannot be exported', async () => {
    await saveRememberedCredential({ authId: 'a@b.co', password: 'pw' });
    const key = (await findSealingKey()) as CryptoKey;
    expect(key.extractable).toBe(false);
    expect(key.algorithm).toMatchObject({ name: 'AES-GCM', length: 256 });
    await expect(crypto.subtle.exportKey('raw', key)).rejects.toThrow();
  });

  it('seals the same password differently each time', async () => {
    await saveRememberedCredential({ authId: 'a@b.co', password: 'pw' });
    const first = storedRecord().password;
    await saveRememberedCredential({ authId: 'a@b.co', password: 'pw' });
    expect(storedRecord().password).not.toBe(first);
  });

  it.each([
    ['a flipped ciphertext character', (r: { authId: string; password: string }) => ({ ...r, password: flipped(r.password) })],
    ['a changed sign-in name', (r: { authId: string; password: string }) => ({ ...r, authId: 'other@b.co' })],
    ['a clear-text password', (r: { authId: string; password: string }) => ({ ...r, password: 'secret' })],
    ['a missing member', (r: { authId: string; password: string }) => ({ authId: r.authId })],
  ])('reads a record with %s as nothing', async (_name, tamper) => {
    await saveRememberedCredential({ authId: 'a@b.co', password: 'secret' });
    localStorage.setItem(KEY, JSON.stringify(tamper(storedRecord())));
    await expect(loadRememberedCredential()).resolves.toBeUndefined();
  });

  it.each([['broken JSON', '{"authId":'], ['nothing stored', null]])('reads %s as nothing', async (_name, text) => {
    if (text !== null) localStorage.setItem(KEY, text);
    await expect(loadRememberedCredential()).resolves.toBeUndefined();
  });

  it('clear removes the record', async () => {
    await saveRememberedCredential({ authId: 'a@b.co', password: 'secret' });
    clearRememberedCredential();
    expect(localStorage.getItem(KEY)).toBeNull();
    await expect(loadRememberedCredential()).resolves.toBeUndefined();
  });
});
