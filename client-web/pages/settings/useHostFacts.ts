import { useEffect, useState } from 'react';
import { debugPortInfo, hostIdentity, inDesktopHost, type DebugPortInfo, type HostIdentity } from '../../api/host';

export interface HostFacts {
  /** False when the page runs in a browser rather than in the desktop client. */
  inHost: boolean;
  identity?: HostIdentity;
  debugPort?: DebugPortInfo;
}

/** What the host says about itself, read once per visit; a refused read leaves the fact unknown. */
export function useHostFacts(): HostFacts {
  const inHost = inDesktopHost();
  const [identity, setIdentity] = useState<HostIdentity>();
  const [debugPort, setDebugPort] = useState<DebugPortInfo>();
  useEffect(() => {
    if (!inHost) return undefined;
    let current = true;
    void hostIdentity().then((value) => current && setIdentity(value), () => undefined);
    void debugPortInfo().then((value) => current && setDebugPort(value), () => undefined);
    return () => {
      current = false;
    };
  }, [inHost]);
  return { inHost, identity, debugPort };
}
