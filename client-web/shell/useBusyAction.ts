import { useCallback, useRef, useState } from 'react';

/**
 * Runs one action at a time: while it is under way the control shows busy and further clicks
 * (a double click) are ignored, so the request is sent once.
 */
export function useBusyAction(): [boolean, (action: () => Promise<unknown>) => void] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback((action: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    void action().finally(() => {
      running.current = false;
      setBusy(false);
    });
  }, []);
  return [busy, run];
}
