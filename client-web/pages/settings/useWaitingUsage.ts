import { useEffect, useState } from 'react';
import { inDesktopHost, waitingUsageCount } from '../../api/host';
import { USAGE_UPLOADED_EVENT } from '../../shell/usageUpload';

export const WAITING_REFRESH_MS = 5000;

/** How many usage records wait for upload, read every few seconds and after each upload. */
export function useWaitingUsage(): number | undefined {
  const inHost = inDesktopHost();
  const [waiting, setWaiting] = useState<number>();
  useEffect(() => {
    if (!inHost) return undefined;
    let current = true;
    const read = () => void waitingUsageCount().then((count) => current && setWaiting(count), () => undefined);
    read();
    const timer = window.setInterval(read, WAITING_REFRESH_MS);
    window.addEventListener(USAGE_UPLOADED_EVENT, read);
    return () => {
      current = false;
      window.clearInterval(timer);
      window.removeEventListener(USAGE_UPLOADED_EVENT, read);
    };
  }, [inHost]);
  return waiting;
}
