import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { evaluate, invoke, signIn, waitForPage } from '../harness/cdp';
import { HOST_BINARY, waitFor, waitForPort } from '../harness/host';
import { expect, test } from '../harness/fixtures';
import { bridgePage, settledGatewayInfo } from '../harness/gateway';
import { SERVICE_ORIGIN, registerAccount, startService, stopService } from '../harness/service';

const MODEL = 'metered-model-e2e';

/** An AI provider's chat endpoint on loopback that answers with fixed usage. */
async function startFakeProvider(): Promise<Server> {
  const server = createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({
        id: 'chatcmpl-e2e',
        object: 'chat.completion',
        model: MODEL,
        choices: [{ index: 0, message: { role: 'assistant', content: 'hello' }, finish_reason: 'stop' }],
        usage: {
          prompt_tokens: 1200,
          completion_tokens: 300,
          total_tokens: 1500,
          prompt_tokens_details: { cached_tokens: 200 },
          completion_tokens_details: { reasoning_tokens: 50 },
        },
      }));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return server;
}

async function usageSummary(token: string): Promise<{ count: number; tokens: Record<string, number> }> {
  // The last thirty days and the next one: a span the service accepts that holds the call.
  const now = Math.floor(Date.now() / 1000);
  const span = `from=${now - 30 * 86_400}&to=${now + 86_400}`;
  const answer = await fetch(`${SERVICE_ORIGIN}/api/v1/usage/summary?${span}`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  return answer.json();
}

test('a call through the gateway reaches the usage page once', async ({ launch }, testInfo) => {
  const service = await startService();
  const provider = await startFakeProvider();
  // A copy of the host and its gateway, so the spool starts empty in its own data folder.
  const folder = mkdtempSync(join(tmpdir(), 'zemko-metered-host-'));
  try {
    await registerAccount('metered@example.com', 'metered password 1');
    const binary = join(folder, 'zemko-client');
    copyFileSync(HOST_BINARY, binary);
    copyFileSync(join(dirname(HOST_BINARY), 'zemko-gateway'), join(folder, 'zemko-gateway'));
    const { port } = provider.address() as AddressInfo;
    const host = await launch({ binary, env: { ZEMKO_GATEWAY_OPENAI_UPSTREAM: `http://127.0.0.1:${port}` } });
    await waitForPort(host);
    const page = await bridgePage();
    try {
      const gateway = await settledGatewayInfo(page);
      expect(gateway.status).toBe('running');
      await signIn(page, 'metered@example.com', 'metered password 1');
      // The signed-in page tells the host who uses the tools from now on.
      expect(await waitFor(() => existsSync(join(folder, 'data', 'usage-user')), 15_000)).toBe(true);

      const call = await fetch(`http://${gateway.addr}/openai/v1/chat/completions`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer sk-tool-own-key' },
        body: JSON.stringify({ model: MODEL, messages: [{ role: 'user', content: 'hi' }] }),
      });
      expect(call.status).toBe(200);
      expect((await call.json()).usage.prompt_tokens).toBe(1200);

      await evaluate(page, `location.hash = '#/main/codex-usage'`);
      await waitForPage(page, `!!document.querySelector('[data-testid="usage-table"]')`);
      const token = await evaluate<string>(page, `localStorage.getItem('zemko.token')`);
      expect(await waitFor(async () => (await usageSummary(token)).count === 1, 60_000, 500)).toBe(true);
      expect((await usageSummary(token)).tokens).toEqual({ input: 1000, cached: 200, cacheWrite: 0, output: 300, reasoning: 50 });
      // The open page shows the new record once the upload is accepted, without a new query.
      await waitForPage(page, `[...document.querySelectorAll('[data-testid="usage-row"]')].some((row) => row.textContent.includes('${MODEL}'))`, 15_000);
      expect(await invoke<{ waiting: number }>(page, 'usage_spool_info')).toEqual({ waiting: 0 });
    } finally {
      await page.close();
    }
  } finally {
    provider.close();
    await stopService(service);
    rmSync(folder, { recursive: true, force: true });
  }
});
