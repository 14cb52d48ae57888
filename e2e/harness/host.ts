// Starts the real zemko-client in a throw-away home and stops it, with everything it started.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEBUG_PORT = 9222;

/** The development builds' debug access code; a build configured with another one sets ZEMKO_E2E_DEBUG_KEY. */
export const DEBUG_KEY = process.env.ZEMKO_E2E_DEBUG_KEY ?? '5a3c9e1f7b2d4068a1c3e5f7092b4d6f';

const here = dirname(fileURLToPath(import.meta.url));
export const HOST_BINARY = resolve(
  join(here, '..'),
  process.env.ZEMKO_CLIENT_BIN ?? '../build/bin/zemko-client',
);

// Variables that would change how the host decides about its debug port, never inherited.
const DEBUG_VARIABLES = [
  'ZEMKO_DEBUG_KEY',
  'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS',
  'QTWEBENGINE_CHROMIUM_FLAGS',
  'QTWEBENGINE_REMOTE_DEBUGGING',
];

export interface StartOptions {
  /** Pass the debug key in ZEMKO_DEBUG_KEY (default true). */
  debugKey?: boolean;
  /** Extra command-line arguments after the program path. */
  args?: string[];
  /** Extra environment variables, applied last. */
  env?: Record<string, string>;
  /** Another copy of the host executable (for example one without a gateway beside it). */
  binary?: string;
  /** An existing home folder to run in (kept by stopHost), for example that of an earlier host. */
  home?: string;
  /** Run as this user; the home folder is handed over to it. */
  user?: { uid: number; gid: number };
}

export interface Host {
  readonly process: ChildProcess;
  readonly pid: number;
  readonly home: string;
  readonly ownsHome: boolean;
  stdout(): string;
  stderr(): string;
  exited(): boolean;
}

function hostEnvironment(home: string, options: StartOptions): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const name of DEBUG_VARIABLES) delete env[name];
  const folders = {
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  return {
    ...env,
    ...folders,
    HOME: home,
    LANG: 'C.UTF-8',
    QT_QPA_PLATFORM: process.env.QT_QPA_PLATFORM ?? 'offscreen',
    ...(options.debugKey === false ? {} : { ZEMKO_DEBUG_KEY: DEBUG_KEY }),
    ...options.env,
  };
}

/** Starts the host in a fresh temporary home; stop it with stopHost. */
export function startHost(options: StartOptions = {}): Host {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'zemko-e2e-'));
  const binary = options.binary ?? HOST_BINARY;
  const env = hostEnvironment(home, options);
  if (options.user) {
    spawnSync('chown', ['-R', `${options.user.uid}:${options.user.gid}`, home], { stdio: 'ignore' });
  }
  const child = spawn(binary, options.args ?? [], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true, // its own process group, so stopping reaches every helper process
    ...(options.user ?? {}),
  });
  if (child.pid === undefined) throw new Error(`cannot start ${binary}`);
  let out = '';
  let err = '';
  let ended = false;
  child.stdout.setEncoding('utf8').on('data', (chunk: string) => (out += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk: string) => (err += chunk));
  child.on('exit', () => (ended = true));
  child.on('error', () => (ended = true));
  return {
    process: child,
    pid: child.pid,
    home,
    ownsHome: options.home === undefined,
    stdout: () => out,
    stderr: () => err,
    exited: () => ended,
  };
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Waits until `condition` holds or `timeoutMs` passes; returns whether it held. */
export async function waitFor(
  condition: () => boolean | Promise<boolean>,
  timeoutMs: number,
  stepMs = 200,
): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() >= deadline) return false;
    await pause(stepMs);
  }
}

/** Whether something accepts TCP connections on 127.0.0.1:`port`. */
export function portIsOpen(port = DEBUG_PORT): Promise<boolean> {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port });
    const finish = (open: boolean) => {
      socket.destroy();
      done(open);
    };
    socket.setTimeout(500, () => finish(false));
    socket.once('connect', () => finish(true));
    socket.once('error', () => finish(false));
  });
}

/** Waits for the debug port to open; fails early when the host ends first. */
export async function waitForPort(host: Host, timeoutMs = 30_000): Promise<void> {
  const opened = await waitFor(async () => host.exited() || (await portIsOpen()), timeoutMs);
  if (!opened || host.exited()) {
    throw new Error(
      `port ${DEBUG_PORT} did not open (host ${host.exited() ? 'ended' : 'still running'})\n` +
        `stdout:\n${host.stdout()}\nstderr:\n${host.stderr()}`,
    );
  }
}

/** Every process started by `pid`, children first found first. */
export function descendants(pid: number): number[] {
  const parents = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // Fields after the command name, which may itself hold spaces and parentheses.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(parent, [...(parents.get(parent) ?? []), Number(entry)]);
    } catch {
      // The process ended while the table was read.
    }
  }
  const found: number[] = [];
  const queue = [pid];
  while (queue.length > 0) {
    for (const child of parents.get(queue.shift()!) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

/** Whether the host has started the web engine's helper processes. */
export function webEngineStarted(host: Host): boolean {
  return descendants(host.pid).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('QtWebEngine');
    } catch {
      return false;
    }
  });
}

function signal(pid: number, name: NodeJS.Signals): void {
  try {
    process.kill(pid, name);
  } catch {
    // Already gone.
  }
}

// A process that ended but was not reaped yet (a zombie) counts as gone.
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

async function terminate(pids: number[], graceMs: number): Promise<void> {
  const running = () => pids.filter(alive);
  for (const pid of running()) signal(pid, 'SIGTERM');
  if (await waitFor(() => running().length === 0, graceMs)) return;
  for (const pid of running()) signal(pid, 'SIGKILL');
  await waitFor(() => running().length === 0, graceMs);
}

/**
 * Stops the host: SIGTERM, then SIGKILL after `graceMs`; then the same for every process it
 * started (web engine helpers, the gateway), wherever they are grouped. Removes the home folder.
 */
export async function stopHost(host: Host, graceMs = 5_000): Promise<void> {
  const helpers = descendants(host.pid);
  if (!host.exited()) await terminate([host.pid], graceMs);
  await terminate([...helpers, ...descendants(host.pid)], graceMs);
  await waitFor(() => host.exited(), graceMs);
  if (host.ownsHome) rmSync(host.home, { recursive: true, force: true });
}

/** Whether `pid` runs (a process that ended but was not reaped yet counts as gone). */
export { alive as isRunning };

/** The gateways that the host `pid` started. */
export function gatewayProcesses(pid: number): number[] {
  return descendants(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'zemko-gateway';
    } catch {
      return false;
    }
  });
}
