// Brotli bytes the sign-in page needs before it can draw: the entry script named by index.html,
// every script it imports statically (not the routes loaded with import()), the stylesheets that
// index.html links, and the language catalogue the first frame waits for (when the catalogues are
// scripts of their own, one per language, loaded with import(); the larger one is counted).
// usage: node signin-size.mjs DIST
import { readdirSync, readFileSync } from 'node:fs';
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
const catalogues = readdirSync(join(dist, 'assets'))
  .filter((file) => /^(zh-CN|en)-[\w-]+\.js$/.test(file))
  .map((file) => `assets/${file}`);
if (catalogues.length) scripts.add(catalogues.reduce((larger, file) => (brotli(file) > brotli(larger) ? file : larger)));
const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
const sum = (files) => [...files].reduce((total, file) => total + brotli(file), 0);
console.log(`${scripts.size} ${sum(scripts)} ${sum(styles)}`);
