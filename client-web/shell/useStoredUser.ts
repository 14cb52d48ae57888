import { useEffect, useState } from 'react';
import { getStoredUser, USER_UPDATED_EVENT } from '../api/storage';
import type { SessionUser } from '../api/types';

/** The stored user, re-read whenever it is replaced. */
export function useStoredUser(): SessionUser | undefined {
  const [user, setUser] = useState(getStoredUser);
  useEffect(() => {
    const reread = () => setUser(getStoredUser());
    window.addEventListener(USER_UPDATED_EVENT, reread);
    return () => window.removeEventListener(USER_UPDATED_EVENT, reread);
  }, []);
  return user;
}
