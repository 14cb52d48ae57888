import { connect } from 'node:net';
import { APP_ORIGIN, appPages, devtoolsJson } from '../harness/cdp';
import { DEBUG_PORT, portIsOpen, waitFor, waitForPort, webEngineStarted, type Host } from '../harness/host';
import { expect, test } from '../harness/fixtures';
import {
  evaluateOver,
  getWithHeaders,
  upgradeWithHeaders,
  type Headers,
} from '../harness/raw-debug-port';

const ON_LINE =
  '[remote-debug] 调试模式已开启：WebView2 原生 CDP，发现端点 http://127.0.0.1:9222/json/version（页面 ws 地址经 /json/list 获取）';
const LISTENING_LINE =
  '[remote-debug] 端口 9222 已监听，页面 ws 地址见 http://127.0.0.1:9222/json/list';
const NO_KEY_LINE = '[remote-debug] 未提供 debug key，调试端口保持关闭';

function lines(text: string): string[] {
  return text.split('\n');
}

// The web engine has started its helper processes, so a debug port would be open by now if
// anything had asked for one; then watch it for a few more seconds.
async function expectPortStaysClosed(host: Host) {
  const engineUp = await waitFor(() => webEngineStarted(host), 30_000);
  expect(engineUp, 'the web engine started').toBe(true);
  expect(await waitFor(() => portIsOpen(), 5_000)).toBe(false);
  expect(host.exited(), 'the host keeps running without the debug port').toBe(false);
}

test('with the debug key the page is listed on the debug port', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);

  const version = await devtoolsJson<Record<string, string>>('/json/version');
  expect(version["Protocol-Version"]).toMatch(/^1\.\d+$/);
  expect(version.webSocketDebuggerUrl).toMatch(/^ws:\/\/127\.0\.0\.1:9222\/devtools\/browser\//);

  await expect.poll(async () => (await appPages()).length).toBeGreaterThan(0);
  const [page] = await appPages();
  // The client's router may already have added its route to the fragment.
  expect(page.url.startsWith(`${APP_ORIGIN}/`)).toBe(true);
  expect(page.webSocketDebuggerUrl).toMatch(/^ws:\/\/127\.0\.0\.1:9222\/devtools\/page\//);
  expect(page.devtoolsFrontendUrl).toContain(`?ws=127.0.0.1:9222/devtools/page/${page.id}`);

  await expect.poll(() => lines(host.stdout())).toContain(LISTENING_LINE);
  expect(lines(host.stdout())).toContain(ON_LINE);
  expect(host.stderr()).not.toContain('[remote-debug]');
});

test('an HTTP/1.0 client is answered in its own version', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);

  const answer = await new Promise<string>((resolve, reject) => {
    const socket = connect(DEBUG_PORT, '127.0.0.1', () =>
      socket.end('GET /json/version HTTP/1.0\r\nHost: 127.0.0.1:9222\r\n\r\n'));
    let text = '';
    socket.setEncoding('utf8').on('data', (chunk: string) => (text += chunk));
    socket.on('end', () => resolve(text)).on('error', reject);
  });
  expect(answer.split('\r\n')[0]).toBe('HTTP/1.0 200 OK');
  const body = JSON.parse(answer.slice(answer.indexOf('\r\n\r\n') + 4));
  expect(body['Protocol-Version']).toMatch(/^1\.\d+$/);
});

test('without the key no other way opens the debug port', async ({ launch }) => {
  const host = await launch({
    debugKey: false,
    env: {
      QTWEBENGINE_REMOTE_DEBUGGING: '9222',
      QTWEBENGINE_CHROMIUM_FLAGS: '--remote-debugging-port=9222 --remote-allow-origins=*',
      WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '--remote-debugging-port=9222',
    },
  });
  await expectPortStaysClosed(host);
  expect(lines(host.stderr())).toContain(NO_KEY_LINE);
  expect(host.stdout()).not.toContain('[remote-debug]');
});

test('remote-debugging switches on the command line do not reach the web engine', async ({ launch }) => {
  const host = await launch({
    debugKey: false,
    args: ['--remote-debugging-port=9222', '--webEngineArgs', '--remote-debugging-port=9222'],
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '-remote-debugging-port=9222' },
  });
  await expectPortStaysClosed(host);
  expect(lines(host.stderr())).toContain(NO_KEY_LINE);
});

test('a wrong key on the command line wins over a valid variable', async ({ launch }) => {
  const host = await launch({ args: ['--zemko-debug-key', '0'.repeat(32)] });
  await expectPortStaysClosed(host);
  expect(lines(host.stderr())).toContain('[remote-debug] debug key 不匹配，调试端口保持关闭');
});

interface ClientCase {
  name: string;
  headers: Headers;
}

const OWN_HOST = { Host: '127.0.0.1:9222' };

// Command-line tools send no Origin; the port's own pages send one of its two origins.
const ADMITTED: ClientCase[] = [
  { name: 'a tool without Origin', headers: OWN_HOST },
  { name: 'a tool naming localhost', headers: { Host: 'localhost:9222' } },
  { name: 'a tool naming the IPv6 loopback', headers: { Host: '[::1]:9222' } },
  { name: 'the origin http://127.0.0.1:9222', headers: { ...OWN_HOST, Origin: 'http://127.0.0.1:9222' } },
  { name: 'the origin http://localhost:9222', headers: { Host: 'localhost:9222', Origin: 'http://localhost:9222' } },
];

// Web pages of any other origin, and pages whose own host name was rebound to 127.0.0.1.
const REFUSED: ClientCase[] = [
  { name: 'a foreign site', headers: { ...OWN_HOST, Origin: 'http://evil.example' } },
  { name: 'an opaque origin', headers: { ...OWN_HOST, Origin: 'null' } },
  { name: "the app's own origin", headers: { ...OWN_HOST, Origin: 'zemko://localhost' } },
  { name: 'a rebound host name', headers: { Host: 'evil.example:9222' } },
  { name: 'a rebound host name with an allowed origin', headers: { Host: 'evil.example:9222', Origin: 'http://127.0.0.1:9222' } },
];

test('the debug port serves only its own origins and loopback host names', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);
  await expect.poll(async () => (await appPages()).length).toBeGreaterThan(0);
  const [page] = await appPages();
  const pagePath = `/devtools/page/${page.id}`;
  // The page is listed under its address before its document has replaced the blank one.
  await expect
    .poll(async () => {
      const handshake = await upgradeWithHeaders(pagePath, OWN_HOST);
      try {
        return await evaluateOver(handshake, 'location.protocol');
      } finally {
        handshake.socket?.destroy();
      }
    })
    .toBe('zemko:');

  for (const client of ADMITTED) {
    await test.step(`admits ${client.name}`, async () => {
      const list = await getWithHeaders('/json/list', client.headers);
      expect(list.status).toBe(200);
      expect(list.body).toContain(page.id);

      const handshake = await upgradeWithHeaders(pagePath, client.headers);
      expect(handshake.status).toBe(101);
      try {
        expect(await evaluateOver(handshake, 'location.protocol')).toBe('zemko:');
      } finally {
        handshake.socket?.destroy();
      }
    });
  }

  for (const client of REFUSED) {
    // Soft, so that every client let through is reported.
    await test.step(`refuses ${client.name}`, async () => {
      const list = await getWithHeaders('/json/list', client.headers);
      expect.soft(list.status, `GET /json/list for ${client.name}`).toBe(403);
      expect.soft(list.body).not.toContain(page.id);

      const handshake = await upgradeWithHeaders(pagePath, client.headers);
      handshake.socket?.destroy();
      expect.soft(handshake.status, `WebSocket upgrade for ${client.name}`).toBe(403);
    });
  }
});
