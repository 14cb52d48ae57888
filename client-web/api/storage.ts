import type { SessionUser } from './types';

export const TOKEN_KEY = 'zemko.token';
export const USER_KEY = 'zemko.user';
export const REMEMBER_KEY = 'zemko.remember-credential';
export const LANG_KEY = 'zemko.lang';
export const USER_UPDATED_EVENT = 'zemko:user-updated';
export const SESSION_ENDED_EVENT = 'zemko:session-ended';

/** Reads never fail: an unreadable storage counts as an empty one. */
export function readItem(key: string): string | undefined {
  try {
    return window.localStorage.getItem(key) ?? undefined;
  } catch {
    return undefined;
  }
}

export function readJson(key: string): unknown {
  const text = readItem(key);
  if (text === undefined) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function getToken(): string | undefined {
  return readItem(TOKEN_KEY) || undefined;
}

export function getStoredUser(): SessionUser | undefined {
  const user = readJson(USER_KEY);
  return user !== null && typeof user === 'object' ? (user as SessionUser) : undefined;
}

export function saveSession(token: string, user: SessionUser): void {
  window.localStorage.setItem(TOKEN_KEY, token);
  window.localStorage.setItem(USER_KEY, JSON.stringify(user));
}

export function clearSession(): void {
  window.localStorage.removeItem(TOKEN_KEY);
  window.localStorage.removeItem(USER_KEY);
}

/** The service no longer accepts the stored token: forget it (not the remembered credential) and say so. */
export function endExpiredSession(): void {
  clearSession();
  window.dispatchEvent(new Event(SESSION_ENDED_EVENT));
}

export function publishUserUpdate(user: SessionUser): void {
  const token = getToken();
  if (token) saveSession(token, user);
  window.dispatchEvent(new Event(USER_UPDATED_EVENT));
}
