import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke } from '../harness/cdp';
import {
  HOST_BINARY,
  gatewayProcesses,
  isRunning,
  waitFor,
  waitForPort,
} from '../harness/host';
import { expect, test } from '../harness/fixtures';
import { bridgePage, settledGatewayInfo, type GatewayInfo } from '../harness/gateway';

test('the gateway beside the host runs on the first port and ends with the host', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);
  const page = await bridgePage();
  try {
    const info = await settledGatewayInfo(page);
    expect(info.status).toBe('running');
    expect(info.web_addr).toBe('127.0.0.1:5317');
    expect(info.error).toBeNull();
    expect(JSON.stringify(info)).not.toMatch(/[0-9a-f]{32}/);

    const restarted = await invoke<GatewayInfo>(page, 'gateway_restart');
    expect(restarted).toEqual({ status: 'starting', web_addr: null, addr: null, error: null });
    expect((await settledGatewayInfo(page)).status).toBe('running');
    // One gateway, the restarted one, is left under the host.
    const gateways = gatewayProcesses(host.pid);
    expect(gateways).toHaveLength(1);

    await page.close();
    process.kill(host.pid, 'SIGTERM');
    expect(await waitFor(() => host.exited(), 20_000), 'the host ends').toBe(true);
    expect(isRunning(gateways[0]), 'the gateway ended with the host').toBe(false);
  } finally {
    if (!host.exited()) await page.close();
  }
});

test('without a gateway executable the window opens and the start is reported as failed', async ({
  launch,
}) => {
  const folder = mkdtempSync(join(tmpdir(), 'zemko-lone-host-'));
  try {
    const lone = join(folder, 'zemko-client');
    copyFileSync(HOST_BINARY, lone);
    const host = await launch({ binary: lone });
    await waitForPort(host);
    const page = await bridgePage();
    try {
      const info = await settledGatewayInfo(page);
      expect(info.status).toBe('failed');
      expect(info.web_addr).toBeNull();
      expect(info.addr).toBeNull();
      expect(info.error).toContain('zemko-gateway 二进制未就位（找过 zemko-gateway / zemko-gateway-x86_64-unknown-linux-gnu）——');
    } finally {
      await page.close();
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
