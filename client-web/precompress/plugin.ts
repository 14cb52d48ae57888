// After the build (and after the sign-in page is drawn into index.html), writes a Brotli (.br) and a
// gzip (.gz) copy beside every text file of the output, which `zemko-service --web-root` sends to
// browsers that accept them. A copy that would not be smaller is left out.
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { brotliCompress, constants, gzip } from 'node:zlib';
import type { Plugin, ResolvedConfig } from 'vite';

const TEXT_FILE = /\.(html|js|mjs|css|svg|json|txt)$/;
const brotli = promisify(brotliCompress);
const gzipped = promisify(gzip);

async function textFiles(folder: string): Promise<string[]> {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => entry.isFile() && TEXT_FILE.test(entry.name)).map((entry) => path.join(entry.parentPath, entry.name));
}

async function writeCopies(file: string): Promise<void> {
  const content = await readFile(file);
  const copies: [string, Buffer][] = [
    ['.br', await brotli(content, { params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY } })],
    ['.gz', await gzipped(content, { level: constants.Z_BEST_COMPRESSION })],
  ];
  for (const [suffix, copy] of copies) {
    if (copy.length < content.length) await writeFile(file + suffix, copy);
  }
}

export function precompress(): Plugin {
  let config: ResolvedConfig;
  return {
    name: 'zemko-precompress',
    apply: 'build',
    configResolved(resolved) {
      config = resolved;
    },
    // After every other plugin's end of build, so that index.html is final.
    closeBundle: {
      order: 'post',
      sequential: true,
      async handler() {
        if (config.build.ssr) return;
        const outDir = path.resolve(config.root, config.build.outDir);
        await Promise.all((await textFiles(outDir)).map(writeCopies));
      },
    },
  };
}
