// Brotli bytes the sign-in page needs before it can draw: the entry script named by index.html,
// every script it imports statically (not the routes loaded with import()), and the stylesheets.
// usage: node signin-size.mjs DIST
import { readFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2];
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const brotli = (file) =>
  brotliCompressSync(readFileSync(join(dist, file)), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
const staticImport = /(?:^|[;\n}])\s*import\s*(?:[^"'()]*?from\s*)?["'](\.\/[^"']+)["']/g;

const scripts = new Set();
const pending = [...html.matchAll(/<script[^>]*src="\/([^"]+)"/g)].map((m) => m[1]);
while (pending.length) {
  const file = pending.pop();
  if (scripts.has(file)) continue;
  scripts.add(file);
  for (const m of readFileSync(join(dist, file), 'utf8').matchAll(staticImport)) {
    pending.push(posix.join(dirname(file), m[1]));
  }
}
const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
const sum = (files) => [...files].reduce((total, file) => total + brotli(file), 0);
console.log(`${scripts.size} ${sum(scripts)} ${sum(styles)}`);
