// Brotli bytes of the scripts and styles the sign-in page needs: the scripts and styles written
// into index.html, the entry script it names (in a script tag, or in the start-up script that loads
// it after the first frame), every script it imports statically (not the routes loaded with
// import()), the stylesheets that index.html links, and the language catalogue the first frame
// waits for (when the catalogues are scripts of their own, one per language, loaded with
// import(); the larger one is counted).
// usage: node signin-size.mjs DIST
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2];
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const compressed = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const brotli = (file) => compressed(readFileSync(join(dist, file)));
const inline = (tag) =>
  compressed(Buffer.from([...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))].map((m) => m[1]).join('')));
const staticImport = /(?:^|[;\n}])\s*import\s*(?:[^"'()]*?from\s*)?["'](\.\/[^"']+)["']/g;

const scripts = new Set();
const pending = [...html.matchAll(/["']\/(assets\/[^"']+\.js)["']/g)].map((m) => m[1]);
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
console.log(`${scripts.size} ${sum(scripts) + inline('script')} ${sum(styles) + inline('style')}`);
