// Talks to the debug port with the Host and Origin headers a browser page or another program
// would send, which the DevTools libraries do not let a caller choose.
import { randomBytes } from 'node:crypto';
import { request } from 'node:http';
import type { Duplex } from 'node:stream';
import { DEBUG_PORT } from './host';

export type Headers = Record<string, string>;

export interface Answer {
  status: number;
  body: string;
}

/** GET `path` on the debug port with exactly these Host and Origin headers. */
export function getWithHeaders(path: string, headers: Headers): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: DEBUG_PORT, path, headers, setHost: false });
    req.on('response', (res) => {
      let body = '';
      res.setEncoding('utf8').on('data', (chunk: string) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

export interface Handshake {
  status: number;
  /** The WebSocket, when the upgrade was accepted. */
  socket?: Duplex;
  received?: Buffer;
}

/** Asks the debug port to upgrade `path` to a WebSocket, with these Host and Origin headers. */
export function upgradeWithHeaders(path: string, headers: Headers): Promise<Handshake> {
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1',
      port: DEBUG_PORT,
      path,
      setHost: false,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
        ...headers,
      },
    });
    req.on('upgrade', (res, socket, received) =>
      resolve({ status: res.statusCode ?? 0, socket, received }),
    );
    req.on('response', (res) => {
      res.resume();
      resolve({ status: res.statusCode ?? 0 });
    });
    req.on('error', reject);
    req.end();
  });
}

// A client's text frame: final, masked, as the WebSocket protocol requires of clients.
function textFrame(text: string): Buffer {
  const payload = Buffer.from(text);
  const mask = randomBytes(4);
  const length =
    payload.length < 126
      ? Buffer.from([0x80 | payload.length])
      : Buffer.from([0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  const masked = payload.map((byte, i) => byte ^ mask[i % 4]);
  return Buffer.concat([Buffer.from([0x81]), length, mask, masked]);
}

// The server's unmasked frames at the start of `bytes`: their payloads and what is left over.
function readFrames(bytes: Buffer): { messages: string[]; rest: Buffer } {
  const messages: string[] = [];
  let at = 0;
  for (;;) {
    if (bytes.length - at < 2) break;
    let length = bytes[at + 1] & 0x7f;
    let start = at + 2;
    if (length === 126) {
      if (bytes.length - at < 4) break;
      length = bytes.readUInt16BE(at + 2);
      start = at + 4;
    } else if (length === 127) {
      if (bytes.length - at < 10) break;
      length = Number(bytes.readBigUInt64BE(at + 2));
      start = at + 10;
    }
    if (bytes.length < start + length) break;
    messages.push(bytes.subarray(start, start + length).toString('utf8'));
    at = start + length;
  }
  return { messages, rest: bytes.subarray(at) };
}

/** Evaluates `expression` in the page over an accepted WebSocket and returns its value. */
export function evaluateOver(handshake: Handshake, expression: string): Promise<unknown> {
  const { socket } = handshake;
  if (!socket) throw new Error('the upgrade was refused');
  return new Promise((resolve, reject) => {
    let pending = handshake.received ?? Buffer.alloc(0);
    const take = (chunk: Buffer) => {
      const { messages, rest } = readFrames(Buffer.concat([pending, chunk]));
      pending = rest;
      for (const message of messages) {
        const reply = JSON.parse(message) as { id?: number; result?: { result?: { value?: unknown } } };
        if (reply.id !== 1) continue;
        socket.off('data', take);
        resolve(reply.result?.result?.value);
      }
    };
    socket.on('data', take);
    socket.once('error', reject);
    socket.once('close', () => reject(new Error('the debug port closed the WebSocket')));
    const command = { id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
    socket.write(textFrame(JSON.stringify(command)));
    take(Buffer.alloc(0));
  });
}

