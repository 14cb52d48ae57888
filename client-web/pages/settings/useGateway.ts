import { useCallback, useEffect, useState } from 'react';
import { gatewayDiagnostics, gatewayInfo, inDesktopHost, restartGateway, type GatewayDiagnostics, type GatewayInfo } from '../../api/host';

export const GATEWAY_REFRESH_MS = 2000;

/**
 * The gateway's state and diagnostics, read again every few seconds while the page is open. Both
 * are shown from the same read, so an error is never worded from another one's parts.
 */
export function useGateway() {
  const inHost = inDesktopHost();
  const [info, setInfo] = useState<GatewayInfo>();
  const [diagnostics, setDiagnostics] = useState<GatewayDiagnostics>();
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    if (!inHost) return undefined;
    let current = true;
    const read = async () => {
      const value = await gatewayInfo();
      // A host without diagnostics still shows its own message.
      const parts = await gatewayDiagnostics().catch(() => undefined);
      if (!current) return;
      setInfo(value);
      setDiagnostics(parts);
    };
    const readQuietly = () => void read().catch(() => undefined);
    readQuietly();
    const timer = window.setInterval(readQuietly, GATEWAY_REFRESH_MS);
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

  return { info, diagnostics, restarting, busy: restarting || info?.status === 'starting', restart };
}
