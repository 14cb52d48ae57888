import { useCallback, useEffect, useState } from 'react';
import { gatewayInfo, inDesktopHost, restartGateway, type GatewayInfo } from '../../api/host';

export const GATEWAY_REFRESH_MS = 2000;

/** The gateway's state, read again every few seconds while the page is open. */
export function useGateway() {
  const inHost = inDesktopHost();
  const [info, setInfo] = useState<GatewayInfo>();
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    if (!inHost) return undefined;
    let current = true;
    const read = () => void gatewayInfo().then((value) => current && setInfo(value), () => undefined);
    read();
    const timer = window.setInterval(read, GATEWAY_REFRESH_MS);
    return () => {
      current = false;
      window.clearInterval(timer);
    };
  }, [inHost]);

  // The restart answers "starting" at once; the launch's outcome arrives with a later read.
  const restart = useCallback(async () => {
    setRestarting(true);
    try {
      setInfo(await restartGateway());
    } finally {
      setRestarting(false);
    }
  }, []);

  return { info, restarting, busy: restarting || info?.status === 'starting', restart };
}
