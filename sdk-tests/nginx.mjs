// nginx in front of two service instances, from the deployment's own configuration, so that
// calls spread over both as in production.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopProgram } from './program.mjs';

const template = resolve(dirname(fileURLToPath(import.meta.url)), '../deploy/nginx.conf.template');

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const accepts = (port) =>
  new Promise((done) => {
    const socket = connect(port, '127.0.0.1', () => {
      socket.end();
      done(true);
    });
    socket.once('error', () => done(false));
  });

export class Nginx {
  // `instances`: two started services; answers the address that balances them.
  async start(instances) {
    this.root = mkdtempSync(join(tmpdir(), 'zemko-nginx-sdk-'));
    mkdirSync(join(this.root, 'nginx'));
    const prefix = join(this.root, 'nginx');
    const port = await freePort();
    const values = {
      '@PREFIX@': prefix,
      '@LISTEN@': `127.0.0.1:${port}`,
      '@INSTANCE_A@': new URL(instances[0].base).host,
      '@INSTANCE_B@': new URL(instances[1].base).host,
    };
    let config = readFileSync(template, 'utf8');
    for (const [name, value] of Object.entries(values)) config = config.replaceAll(name, value);
    writeFileSync(join(prefix, 'nginx.conf'), config);
    this.process = spawn('/usr/sbin/nginx', ['-q', '-p', prefix, '-c', join(prefix, 'nginx.conf')], {
      stdio: 'ignore',
    });
    for (let tries = 0; !(await accepts(port)); tries += 1) {
      if (this.process.exitCode !== null || tries > 2000) throw new Error(`nginx did not start; see ${prefix}/error.log`);
      await new Promise((done) => setTimeout(done, 10));
    }
    this.base = `http://127.0.0.1:${port}`;
    return this.base;
  }

  stop() {
    return stopProgram(this.process, this.root);
  }
}
