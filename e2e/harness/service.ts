// Starts the real zemko-service on the origin the embedded web client calls by default.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './host';

export const SERVICE_ORIGIN = 'http://127.0.0.1:8787';

const here = dirname(fileURLToPath(import.meta.url));
const SERVICE_BINARY = resolve(
  join(here, '..'),
  process.env.ZEMKO_SERVICE_BIN ?? '../build/bin/zemko-service',
);

export interface Service {
  readonly process: ChildProcess;
  readonly folder: string;
}

/** Starts the service with a fresh SQLite database and `extra` settings; stop it with stopService. */
export async function startService(extra: string[] = []): Promise<Service> {
  const folder = mkdtempSync(join(tmpdir(), 'zemko-e2e-service-'));
  const child = spawn(
    SERVICE_BINARY,
    ['--listen', '127.0.0.1:8787', '--db', `sqlite:${join(folder, 'zemko.db')}`,
     // Cheap password hashing keeps the suite fast; the defaults stay strong.
     '--pwhash-ops', '1', '--pwhash-mem-kib', '8192', ...extra],
    { stdio: 'ignore' },
  );
  const up = await waitFor(async () => {
    const health = await fetch(`${SERVICE_ORIGIN}/healthz`).catch(() => undefined);
    return health?.ok === true;
  }, 15_000);
  if (!up) {
    child.kill('SIGKILL');
    throw new Error(`zemko-service did not answer on ${SERVICE_ORIGIN}`);
  }
  return { process: child, folder };
}

export async function stopService(service: Service): Promise<void> {
  service.process.kill('SIGTERM');
  await waitFor(() => service.process.exitCode !== null || service.process.signalCode !== null, 5_000);
  if (service.process.exitCode === null) service.process.kill('SIGKILL');
  rmSync(service.folder, { recursive: true, force: true });
}

/** Registers a main account through the API. */
export async function registerAccount(email: string, password: string): Promise<void> {
  const answer = await fetch(`${SERVICE_ORIGIN}/api/v1/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, display_name: 'Host User', company_name: 'Host Team' }),
  });
  if (!answer.ok) throw new Error(`registration answered ${answer.status}: ${await answer.text()}`);
}

/** One REST call to the service; fails unless it answers `expected`. Returns the JSON body. */
export async function must(
  expected: number,
  method: string,
  path: string,
  { token, body }: { token?: string; body?: unknown } = {},
): Promise<any> {
  const answer = await fetch(`${SERVICE_ORIGIN}${path}`, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await answer.text();
  if (answer.status !== expected) throw new Error(`${method} ${path}: ${answer.status} ${text}`);
  return text ? JSON.parse(text) : null;
}
