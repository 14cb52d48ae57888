import { useCallback, useEffect, useState } from 'react';
import { checkForUpdate, inDesktopHost, installUpdate, type UpdateCheck } from '../../api/host';

export type UpdateState = UpdateCheck | { kind: 'unknown' };

/** The updater is asked once on opening, then on each check; failures go to `onError`. */
export function useUpdateCheck(onError: (kind: 'check' | 'install', error: unknown) => void) {
  const inHost = inDesktopHost();
  const [state, setState] = useState<UpdateState>({ kind: 'unknown' });
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);

  const check = useCallback(async () => {
    setChecking(true);
    try {
      setState(await checkForUpdate());
    } catch (error) {
      onError('check', error);
    } finally {
      setChecking(false);
    }
  }, [onError]);

  useEffect(() => {
    if (inHost) void check();
  }, [inHost, check]);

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

  return { state, checking, installing, check, install };
}
