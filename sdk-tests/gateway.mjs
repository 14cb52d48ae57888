// The real zemko-gateway in a folder of its own, pointed at the fake provider, the host's control
// calls to it, and the usage records it keeps in its spool.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { stopProgram } from './program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const executable =
  process.env.ZEMKO_GATEWAY_EXECUTABLE ?? resolve(here, '../build/bin/zemko-gateway');

const apiKey = '00112233445566778899aabbccddeeff';

export class Gateway {
  // `user`: who the host says is signed in; records are made only for one.
  async start(upstream, user = 'alice') {
    this.root = mkdtempSync(join(tmpdir(), 'zemko-gateway-sdk-'));
    this.data = join(this.root, 'data');
    mkdirSync(this.data);
    copyFileSync(executable, join(this.root, 'zemko-gateway'));
    writeFileSync(join(this.data, 'usage-user'), String(user));
    this.errors = '';
    this.process = spawn(
      join(this.root, 'zemko-gateway'),
      ['web', '--gateway', '--no-open', '--addr', '127.0.0.1:0'],
      {
        env: {
          HOME: this.root,
          VOSTEK_PORTABLE: '1',
          VOSTEK_API_KEY: apiKey,
          ZEMKO_GATEWAY_OPENAI_UPSTREAM: upstream,
          ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM: upstream,
        },
        stdio: ['ignore', 'ignore', 'pipe'],
      },
    );
    this.process.stderr.on('data', (piece) => (this.errors += piece));
    for (let tries = 0; tries < 400; tries += 1) {
      try {
        const ready = JSON.parse(readFileSync(join(this.data, 'gateway.json'), 'utf8'));
        if (ready.pid === this.process.pid) {
          this.base = `http://${ready.addr}`;
          return this.base;
        }
      } catch {
        // not written yet
      }
      await sleep(25);
    }
    throw new Error(`the gateway did not get ready: ${this.errors}`);
  }

  stop() {
    return stopProgram(this.process, this.root);
  }

  // A control call as the host makes it, with the gateway's key: the status and JSON body.
  async control(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: {
        authorization: `Bearer ${apiKey}`,
        ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }

  // The records of the spool's journal: frames of a little-endian length and CRC-32, then JSON.
  records() {
    let journal;
    try {
      journal = readFileSync(join(this.data, 'usage-spool.journal'));
    } catch {
      return [];
    }
    const records = [];
    for (let at = 0; at + 8 <= journal.length; ) {
      const length = journal.readUInt32LE(at);
      const entry = JSON.parse(journal.subarray(at + 8, at + 8 + length).toString());
      if (entry.id) records.push(entry);
      at += 8 + length;
    }
    return records;
  }
}
