// The real zemko-service in a folder of its own, its relay pointed at the fake provider, on
// SQLite, or on PostgreSQL in a schema of its own when ZEMKO_TEST_BACKEND=postgresql (the server
// named by ZEMKO_TEST_PG_URL). A small client for the REST calls that set up a team.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopProgram } from './program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const executable =
  process.env.ZEMKO_SERVICE_EXECUTABLE ?? resolve(here, '../build/bin/zemko-service');

export const onPostgres = process.env.ZEMKO_TEST_BACKEND === 'postgresql';

function databaseUrl(root) {
  if (!onPostgres) return `sqlite:${join(root, 'service.db')}`;
  const server = process.env.ZEMKO_TEST_PG_URL;
  if (!server) throw new Error('ZEMKO_TEST_BACKEND=postgresql needs ZEMKO_TEST_PG_URL');
  const schema = `zemko_sdk_${process.pid}_${Date.now()}`;
  execFileSync('psql', [server, '-q', '-c', `CREATE SCHEMA ${schema}`]);
  return `${server}${server.includes('?') ? '&' : '?'}options=-csearch_path%3D${schema}`;
}

export class Service {
  // `extra`: more settings; the relay reaches the provider at `provider` (a loopback stand-in).
  // `sharing`: a started service whose database and key file this one uses too, as a second
  // instance behind one address would.
  async start(provider, extra = [], { sharing } = {}) {
    this.root = mkdtempSync(join(tmpdir(), 'zemko-service-sdk-'));
    this.errors = '';
    this.database = sharing ? sharing.database : databaseUrl(this.root);
    this.keyFile = sharing ? sharing.keyFile : join(this.root, 'service.key');
    const args = [
      '--listen', '127.0.0.1:0',
      '--db', this.database,
      '--key-file', this.keyFile,
      '--pwhash-ops', '1',
      '--pwhash-mem-kib', '8',
      '--relay-openai-url', provider,
      '--relay-anthropic-url', provider,
      ...extra,
    ];
    this.process = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    this.process.stderr.on('data', (piece) => (this.errors += piece));
    this.base = await new Promise((done, fail) => {
      const look = () => {
        const listening = /listening on (http:\/\/\S+)/.exec(this.errors);
        if (listening) done(listening[1]);
      };
      this.process.stderr.on('data', look);
      this.process.once('exit', (code) => fail(new Error(`the service ended (${code}): ${this.errors}`)));
    });
    return this.base;
  }

  stop() {
    return stopProgram(this.process, this.root);
  }

  // One REST call: the answer's status and JSON body.
  async call(method, path, { token, body } = {}) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: {
        ...(body === undefined ? {} : { 'content-type': 'application/json' }),
        ...(token ? { authorization: `Bearer ${token}` } : {}),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : null };
  }

  // The same, failing the test unless the status is `expected`.
  async must(expected, method, path, options) {
    const answer = await this.call(method, path, options);
    if (answer.status !== expected) {
      throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
    }
    return answer.body;
  }
}
