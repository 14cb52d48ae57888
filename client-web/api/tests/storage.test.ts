import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clearSession,
  getStoredUser,
  getToken,
  publishUserUpdate,
  readJson,
  saveSession,
  USER_UPDATED_EVENT,
} from '../storage';

afterEach(() => vi.restoreAllMocks());

describe('storage reads never fail', () => {
  it.each([
    ['broken JSON', '{"id":'],
    ['plain text', 'hello'],
    ['a JSON string', '"just text"'],
    ['JSON null', 'null'],
  ])('getStoredUser gives nothing for %s', (_name, stored) => {
    localStorage.setItem('zemko.user', stored);
    expect(getStoredUser()).toBeUndefined();
  });

  it('reads nothing when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(getToken()).toBeUndefined();
    expect(getStoredUser()).toBeUndefined();
    expect(readJson('zemko.remember-credential')).toBeUndefined();
  });

  it('passes unknown user members through', () => {
    saveSession('t1', { id: 1, email: 'a@b.co', team_id: 9 });
    expect(getStoredUser()).toEqual({ id: 1, email: 'a@b.co', team_id: 9 });
  });
});

describe('session writes', () => {
  it('saveSession writes the token before the user', () => {
    const order: string[] = [];
    const original = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      order.push(key);
      original.call(this, key, value);
    });
    saveSession('tok', { id: 1 });
    expect(order).toEqual(['zemko.token', 'zemko.user']);
    expect(localStorage.getItem('zemko.token')).toBe('tok');
  });

  it('clearSession leaves the remembered credential and language alone', () => {
    saveSession('tok', { id: 1 });
    localStorage.setItem('zemko.remember-credential', '{}');
    localStorage.setItem('zemko.lang', 'en');
    clearSession();
    expect(Object.keys(localStorage).sort()).toEqual(['zemko.lang', 'zemko.remember-credential']);
  });

  it.each([
    { name: 'with a token', token: 'tok', stored: { id: 2, display_name: 'New' } },
    { name: 'without a token', token: undefined, stored: undefined },
  ])('publishUserUpdate $name', ({ token, stored }) => {
    if (token) saveSession(token, { id: 2, display_name: 'Old' });
    const fired = vi.fn();
    window.addEventListener(USER_UPDATED_EVENT, fired);
    publishUserUpdate({ id: 2, display_name: 'New' });
    window.removeEventListener(USER_UPDATED_EVENT, fired);
    expect(fired).toHaveBeenCalledTimes(1);
    expect(getStoredUser()).toEqual(stored);
    expect(getToken()).toBe(token);
  });
});
