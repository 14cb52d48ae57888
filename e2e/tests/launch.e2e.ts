// A member launches their own tool on a team account through the real host: the official openai
// library, pointed at the base URL and local key the launch panel shows, calls through the host's
// gateway — to the real service's relay for a shared account, to the provider with the tool's
// own key for an account of the member's own — and the terminal command gets every value in its
// environment only. The fake provider on loopback stands for the AI provider.
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import OpenAI from 'openai';
import { collect, FakeProvider } from '../../sdk-tests/fake-provider.mjs';
import { Team } from '../../sdk-tests/team.mjs';
import { evaluate, invoke, refusal, signIn, waitForPage, type Page } from '../harness/cdp';
import { expect, test } from '../harness/fixtures';
import { bridgePage, settledGatewayInfo } from '../harness/gateway';
import { gatewayProcesses, HOST_BINARY, isRunning, waitFor, type Host } from '../harness/host';
import { must, startService, stopService, type Service } from '../harness/service';

const TEAM_SECRET = 'sk-proj-team-openai-secret-e2e-5e3a';
const OWN_KEY = 'sk-proj-member-own-key-e2e-81b0';
const MEMBER = { email: 'member@launch.example', password: 'member-password-1' };
const streamed = {
  model: 'gpt-4.1',
  messages: [{ role: 'user' as const, content: 'Say hello.' }],
  stream: true as const,
  stream_options: { include_usage: true },
};
const plain = { model: 'gpt-4.1', messages: [{ role: 'user' as const, content: 'Say hello.' }] };
// Present in the host's environment; the terminal must not get them.
const HOST_ONLY = { VOSTEK_E2E_MARKER: 'host-only', QTWEBENGINE_DICTIONARIES_PATH: '/nonexistent' };
const DROPPED = ['ZEMKO_DEBUG_KEY', 'VOSTEK_E2E_MARKER', 'QTWEBENGINE_DICTIONARIES_PATH'];

interface Prepared {
  baseUrl: string;
  localKey: string;
}

interface World {
  provider: FakeProvider;
  providerUrl: string;
  service: Service;
  folder: string;
  team: Team;
  member: { id: number; token: string };
}

/** The provider, the service with its relay pointed at it, an owner and a member; a host folder. */
async function startWorld(): Promise<World> {
  const provider = new FakeProvider();
  const providerUrl = await provider.start();
  const service = await startService([
    '--relay-openai-url', providerUrl,
    '--relay-anthropic-url', providerUrl,
    '--relay-allow-private-targets', 'yes',
  ]);
  const team = new Team({ must });
  await team.register('owner@launch.example', 'Launch Co');
  const member = await team.addMember(MEMBER.email, 'member');
  // A copy of the host and its gateway, so the spool starts empty in its own data folder.
  const folder = mkdtempSync(join(tmpdir(), 'zemko-launch-host-'));
  copyFileSync(HOST_BINARY, join(folder, 'zemko-client'));
  copyFileSync(join(dirname(HOST_BINARY), 'zemko-gateway'), join(folder, 'zemko-gateway'));
  return { provider, providerUrl, service, folder, team, member };
}

async function stopWorld(world: World): Promise<void> {
  await world.provider.stop();
  await stopService(world.service);
  rmSync(world.folder, { recursive: true, force: true });
}

/** A stand-in terminal that records its arguments and environment, NUL-separated. */
function standInTerminal(folder: string): { program: string; record: string } {
  const program = join(folder, 'terminal.sh');
  const record = join(folder, 'terminal-record');
  writeFileSync(
    program,
    `#!/bin/sh\nprintf '%s\\0' "$@" > '${record}.args'\nenv -0 > '${record}.env'\n` +
      `mv '${record}.args' '${record}.args.done'\nmv '${record}.env' '${record}.env.done'\n`,
  );
  chmodSync(program, 0o755);
  return { program, record };
}

function recorded(record: string): { args: string[]; env: Map<string, string> } {
  const split = (file: string) => readFileSync(file, 'utf8').split('\0').filter((part) => part !== '');
  const env = new Map<string, string>();
  for (const entry of split(`${record}.env.done`)) {
    const equals = entry.indexOf('=');
    env.set(entry.slice(0, equals), entry.slice(equals + 1));
  }
  return { args: split(`${record}.args.done`), env };
}

/** Starts the host in the world's folder, signed in as the member; the page and the user id. */
async function signedInHost(
  launch: (options: { binary: string; env: Record<string, string> }) => Promise<Host>,
  world: World,
  env: Record<string, string>,
): Promise<{ host: Host; page: Page; userId: string }> {
  const host = await launch({ binary: join(world.folder, 'zemko-client'), env: { ...HOST_ONLY, ...env } });
  const page = await bridgePage();
  expect((await settledGatewayInfo(page)).status).toBe('running');
  await signIn(page, MEMBER.email, MEMBER.password);
  const userFile = join(world.folder, 'data', 'usage-user');
  expect(await waitFor(() => existsSync(userFile), 15_000)).toBe(true);
  return { host, page, userId: readFileSync(userFile, 'utf8').trim() };
}

async function relayKeyNames(token: string): Promise<string[]> {
  const { items } = await must(200, 'GET', '/api/v1/relay-keys', { token });
  return items.map((key: { name: string }) => key.name);
}

/** Signs out through the top bar's user menu, as a person would. */
async function signOut(page: Page): Promise<void> {
  await evaluate(page, `document.querySelector('[data-testid="user-menu"]').click()`);
  await waitForPage(page, `[...document.querySelectorAll('[role="menuitem"]')].some((item) => item.textContent.trim() === 'Log Out' || item.textContent.trim() === '退出登录')`);
  await evaluate(page, `[...document.querySelectorAll('[role="menuitem"]')].find((item) => ['Log Out', '退出登录'].includes(item.textContent.trim())).click()`);
  await waitForPage(page, `!!document.querySelector('[data-testid="login-submit"]')`);
}

/** The row's Launch button of the account named `name`, pressed as a person would. */
function pressLaunch(page: Page, name: string): Promise<unknown> {
  return evaluate(
    page,
    `[...document.querySelectorAll('[data-testid="account-row"]')]
       .find((row) => row.querySelector('[data-testid="account-name"]')?.textContent === ${JSON.stringify(name)})
       .querySelector('[data-testid="launch"]').click()`,
  );
}

function fieldValue(page: Page, testId: string): Promise<string> {
  return evaluate<string>(page, `document.querySelector('[data-testid="${testId}"]')?.value ?? ''`);
}

/**
 * Launches the account from its row and reads what the launch panel shows (the panel makes and
 * hands over the relay key a shared account needs); the panel stays open.
 */
async function launchFromPanel(page: Page, name: string): Promise<Prepared> {
  await waitForPage(page, `!!document.querySelector('[data-testid="account-row"]')`);
  await pressLaunch(page, name);
  await waitForPage(page, `document.querySelector('[data-testid="launch-local-key"]')?.value.startsWith('zlk_')`);
  return { baseUrl: await fieldValue(page, 'launch-base-url'), localKey: await fieldValue(page, 'launch-local-key') };
}

async function closePanel(page: Page): Promise<void> {
  await page.Input.dispatchKeyEvent({ type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await page.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await waitForPage(page, `!document.querySelector('[data-testid="launch-local-key"]')`);
}

/** Presses the panel's terminal button and waits for the stand-in terminal's record. */
async function openTerminal(page: Page, record: string): Promise<{ args: string[]; env: Map<string, string> }> {
  rmSync(`${record}.args.done`, { force: true });
  rmSync(`${record}.env.done`, { force: true });
  await evaluate(page, `document.querySelector('[data-testid="launch-open-terminal"]').click()`);
  expect(await waitFor(() => existsSync(`${record}.env.done`), 10_000)).toBe(true);
  return recorded(record);
}

/** The terminal runs the tool, or the user's shell where the tool is not installed. */
function expectFixedWords(args: string[], tool: string): void {
  expect(args.length).toBe(2);
  expect(args[0]).toBe('-e');
  expect(args[1] === tool || /sh$/.test(args[1]), args[1]).toBe(true);
}

/** The running gateway's key, as the host gave it in the gateway's environment. */
function gatewayKey(host: Host): string {
  const [gateway] = gatewayProcesses(host.pid).filter(isRunning);
  const entry = readFileSync(`/proc/${gateway}/environ`, 'utf8')
    .split('\0')
    .find((variable) => variable.startsWith('VOSTEK_API_KEY='));
  return entry!.slice('VOSTEK_API_KEY='.length);
}

/** A control call on the running gateway, with its key. */
async function control(host: Host, page: Page, path: string): Promise<any> {
  const { web_addr } = await settledGatewayInfo(page);
  const answer = await fetch(`http://${web_addr}${path}`, {
    headers: { Authorization: `Bearer ${gatewayKey(host)}` },
  });
  return answer.json();
}

/** Restarts the gateway through the page's bridge and waits until the host handed it everything. */
async function restartGateway(host: Host, page: Page, handed: (host: Host, page: Page) => Promise<boolean>) {
  const before = await settledGatewayInfo(page);
  await invoke(page, 'gateway_restart');
  const after = await settledGatewayInfo(page);
  expect(after.status).toBe('running');
  expect(after.web_addr, 'the restarted gateway keeps its port').toBe(before.web_addr);
  expect(await waitFor(() => handed(host, page).catch(() => false), 15_000, 200)).toBe(true);
}

function headersSeen(provider: FakeProvider, from: number): string {
  return JSON.stringify(provider.received.slice(from).map((call) => call.headers));
}

test('a shared account: streamed through the relay with the team secret, across a restart, until the bind or the sign-in ends', async ({ launch }) => {
  test.setTimeout(180_000);
  const world = await startWorld();
  try {
    const { team, member, provider } = world;
    const account = await team.addAccount('shared', 'codex', 'CLOUD_SYNC', TEAM_SECRET);
    const bindId = await team.bind(account, member.id);
    const terminal = standInTerminal(world.folder);
    const { host, page, userId } = await signedInHost(launch, world, { ZEMKO_TERMINAL_COMMAND: terminal.program });
    try {
      // Before any hand-over, a shared account cannot be prepared.
      expect(await refusal(page, 'launch_prepare', { accountId: account, kind: 'CLOUD_SYNC', family: 'openai' }))
        .toContain('signed_out');
      // The panel made this device's relay key at the service and handed it to the host.
      const prepared = await launchFromPanel(page, 'shared');
      const { web_addr } = await settledGatewayInfo(page);
      expect(prepared.baseUrl).toBe(`http://${web_addr}/accounts/${account}/openai/v1`);
      expect(prepared.localKey).toMatch(/^zlk_[0-9a-f]{64}$/);
      const status = await invoke<{ held: boolean; deviceName: string }>(page, 'relay_status');
      expect(status.held).toBe(true);
      expect(await relayKeyNames(member.token)).toEqual([status.deviceName]);
      // The terminal gets fixed words; the values are in its environment only.
      const { args, env } = await openTerminal(page, terminal.record);
      expectFixedWords(args, 'codex');
      expect(env.get('OPENAI_BASE_URL')).toBe(prepared.baseUrl);
      expect(env.get('OPENAI_API_KEY')).toBe(prepared.localKey);
      for (const name of DROPPED) expect(env.has(name), name).toBe(false);
      expect(env.get('HOME')).toBe(host.home);
      await closePanel(page);
      // A second launch shows the key the host holds.
      expect(await launchFromPanel(page, 'shared')).toEqual(prepared);
      await closePanel(page);

      const tool = new OpenAI({ apiKey: prepared.localKey, baseURL: prepared.baseUrl, maxRetries: 0 });
      const received = provider.received.length;
      const chunks = await collect(await tool.chat.completions.create(streamed));
      expect(chunks.at(-1)?.usage?.total_tokens).toBe(1248);
      expect(provider.received.length).toBe(received + 1);
      expect(provider.received[received].headers.authorization).toBe(`Bearer ${TEAM_SECRET}`);
      const seen = headersSeen(provider, received);
      expect(seen).not.toMatch(/zlk_|zrk_/);
      // One record, from the relay; none waits in the spool.
      const records = await team.records(member.token);
      expect(records.map((record) => [record.source, record.aiAccountId])).toEqual([['relay', account]]);
      expect(await invoke(page, 'usage_spool_info')).toEqual({ waiting: 0 });


      // A restarted gateway is handed the relay key and the local key again: the tool goes on.
      await restartGateway(host, page, async () => (await control(host, page, '/control/relay')).handedOver === true);
      await tool.chat.completions.create(plain);
      expect((await team.records(member.token)).length).toBe(2);

      await team.unbind(bindId);
      const beforeRefusal = provider.received.length;
      await expect(tool.chat.completions.create(plain)).rejects.toMatchObject({ status: 404 });
      expect(provider.received.length).toBe(beforeRefusal);

      // Another user signed in takes the relay key back and ends the local key; so does the
      // sign-out after a new hand-over.
      await team.bind(account, member.id);
      expect(await invoke(page, 'usage_set_user', { userId: 'someone-else' })).toBeNull();
      expect(await invoke(page, 'usage_set_user', { userId })).toBeNull();
      expect(await control(host, page, '/control/relay')).toEqual({ handedOver: false, serviceUrl: null });
      expect(await invoke(page, 'relay_status')).toMatchObject({ held: false });
      await expect(tool.chat.completions.create(plain)).rejects.toMatchObject({ status: 401 });
      expect(await refusal(page, 'launch_terminal', { accountId: account, tool: 'codex' })).toContain('not_prepared');

      // The next launch makes a new relay key in place of the device's earlier one.
      const again = await launchFromPanel(page, 'shared');
      await closePanel(page);
      expect(again.localKey).not.toBe(prepared.localKey);
      expect((await control(host, page, '/control/relay')).handedOver).toBe(true);
      expect(await relayKeyNames(member.token)).toEqual([status.deviceName]);
      await signOut(page);
      expect(await waitFor(async () => (await control(host, page, '/control/relay')).handedOver === false, 10_000)).toBe(true);
      const afterSignOut = new OpenAI({ apiKey: again.localKey, baseURL: again.baseUrl, maxRetries: 0 });
      await expect(afterSignOut.chat.completions.create(plain)).rejects.toMatchObject({ status: 401 });
      expect(host.stderr()).not.toContain(prepared.localKey);
      expect(host.stderr()).not.toMatch(/zrk_[0-9a-zA-Z]/);
    } finally {
      await page.close();
    }
  } finally {
    await stopWorld(world);
  }
});

test('an account of the member’s own: the tool’s own key reaches the provider, the spool records it, the key outlives a restart until revoked', async ({ launch }) => {
  test.setTimeout(180_000);
  const world = await startWorld();
  try {
    const { team, member, provider } = world;
    const account = await team.addAccount('own', 'codex', 'LOCAL', null);
    await team.bind(account, member.id);
    const terminal = standInTerminal(world.folder);
    const { host, page } = await signedInHost(launch, world, {
      ZEMKO_TERMINAL_COMMAND: terminal.program,
      ZEMKO_GATEWAY_OPENAI_UPSTREAM: world.providerUrl,
    });
    try {
      const prepared = await launchFromPanel(page, 'own');
      const { args, env } = await openTerminal(page, terminal.record);
      expectFixedWords(args, 'codex');
      expect(env.get('OPENAI_BASE_URL')).toBe(prepared.baseUrl);
      expect(env.get('ZEMKO_LOCAL_KEY')).toBe(prepared.localKey);
      for (const name of DROPPED) expect(env.has(name), name).toBe(false);
      await closePanel(page);
      // The tool keeps its own key; the local key goes in the other key field.
      const tool = new OpenAI({
        apiKey: OWN_KEY,
        baseURL: prepared.baseUrl,
        defaultHeaders: { 'x-api-key': prepared.localKey },
        maxRetries: 0,
      });
      const received = provider.received.length;
      const chunks = await collect(await tool.chat.completions.create(streamed));
      expect(chunks.at(-1)?.usage?.total_tokens).toBe(1248);
      expect(provider.received.length).toBe(received + 1);
      expect(provider.received[received].headers.authorization).toBe(`Bearer ${OWN_KEY}`);
      expect(provider.received[received].headers['x-api-key']).toBeUndefined();
      expect(headersSeen(provider, received)).not.toContain(prepared.localKey);
      // The page delivers the spool: one record of the account, none from the relay.
      expect(await waitFor(async () => (await team.records(member.token)).length > 0, 60_000, 500)).toBe(true);
      const records = await team.records(member.token);
      expect(records.map((record) => [record.source, record.aiAccountId])).toEqual([['desktop', account]]);


      await restartGateway(host, page, async () =>
        (await control(host, page, `/control/accounts/${account}/keys`)).items?.length === 1);
      expect((await tool.chat.completions.create(plain)).usage?.total_tokens).toBe(1248);

      expect(await invoke(page, 'local_key_revoke', { accountId: account })).toEqual({ ok: true });
      const beforeRefusal = provider.received.length;
      await expect(tool.chat.completions.create(plain)).rejects.toMatchObject({ status: 401 });
      expect(provider.received.length).toBe(beforeRefusal);
      const renewed = await launchFromPanel(page, 'own');
      expect(renewed.localKey).not.toBe(prepared.localKey);
      expect(host.stderr()).not.toContain(prepared.localKey);
    } finally {
      await page.close();
    }
  } finally {
    await stopWorld(world);
  }
});
