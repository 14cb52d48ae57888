import { useEffect } from 'react';
import { inDesktopHost } from '../api/host';
import { startUsageUpload } from './usageUpload';
import { useStoredUser } from './useStoredUser';

/** Uploads the desktop client's usage records while a user is signed in; in a browser, nothing. */
export function useUsageUpload(): void {
  const userId = useStoredUser()?.id;
  useEffect(() => {
    if (!inDesktopHost() || userId === undefined || userId === null || userId === '') return undefined;
    return startUsageUpload(String(userId));
  }, [userId]);
}
