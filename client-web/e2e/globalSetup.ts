import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SERVICE =
  process.env.ZEMKO_SERVICE_BIN ?? path.resolve(ROOT, '..', 'build', 'bin', 'zemko-service');

/** Builds the client for same-origin use: the service serves it and answers its calls. */
function buildClient(outDir: string): void {
  execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: ROOT,
    env: { ...process.env, ZEMKO_API_ORIGIN: '' },
    stdio: 'inherit',
  });
}

function listeningAddress(service: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let seen = '';
    service.stderr?.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const found = /listening on (http:\/\/\S+)/.exec(seen);
      if (found) resolve(found[1]);
    });
    service.once('exit', (code) => reject(new Error(`zemko-service ended early (${code}): ${seen}`)));
  });
}

export default async function globalSetup(): Promise<() => void> {
  const work = mkdtempSync(path.join(tmpdir(), 'zemko-e2e-'));
  const web = path.join(work, 'web');
  buildClient(web);
  const service = spawn(
    SERVICE,
    [
      '--listen', '127.0.0.1:0',
      '--db', `sqlite:${path.join(work, 'service.db')}`,
      '--web-root', web,
      // Cheap password hashing keeps the many sign-ups of the suite quick.
      '--pwhash-ops', '1',
      '--pwhash-mem-kib', '8192',
    ],
    // The access log (standard output) is not needed; start-up notes and errors come on stderr.
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  process.env.ZEMKO_E2E_BASE_URL = await listeningAddress(service);
  return () => {
    service.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  };
}
