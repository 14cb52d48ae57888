import { useCallback, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { inDesktopHost, installUpdate } from '../../api/host';
import { UpdateCheckSessionContext } from './updateCheckSession';

/**
 * The session's update check: asked on the first opening only, then when the user asks. A check
 * the user asked for, and an install, report their failure to `onError` as well.
 */
export function useUpdateCheck(onError: (kind: 'check' | 'install', error: unknown) => void) {
  const inHost = inDesktopHost();
  const session = useContext(UpdateCheckSessionContext);
  if (!session) throw new Error('useUpdateCheck needs the signed-in area\'s update check session');
  const view = useSyncExternalStore(session.subscribe, session.getView);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    if (inHost) session.checkOnce();
  }, [inHost, session]);

  const check = useCallback(async () => {
    try {
      await session.check();
    } catch (error) {
      onError('check', error);
    }
  }, [session, onError]);

  const install = useCallback(async () => {
    setInstalling(true);
    try {
      await installUpdate();
    } catch (error) {
      onError('install', error);
    } finally {
      setInstalling(false);
    }
  }, [onError]);

  return { ...view, installing, check, install };
}
