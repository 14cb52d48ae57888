// The gateway as the page sees it through the bridge.
import { attach, invoke, waitForPage, type Page } from './cdp';
import { waitFor } from './host';

export interface GatewayInfo {
  status: string;
  web_addr: string | null;
  addr: string | null;
  error: string | null;
}

/** The host's page once its bridge is there. */
export async function bridgePage(): Promise<Page> {
  const page = await attach();
  await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
  return page;
}

/** `gateway_info` once the gateway is no longer starting. */
export async function settledGatewayInfo(page: Page): Promise<GatewayInfo> {
  let info = await invoke<GatewayInfo>(page, 'gateway_info');
  await waitFor(async () => {
    info = await invoke<GatewayInfo>(page, 'gateway_info');
    return info.status !== 'starting';
  }, 40_000, 300);
  return info;
}
