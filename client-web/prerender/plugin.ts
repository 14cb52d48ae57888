// After the browser build, draws the sign-in page in each language with the app's own components
// (a build of them for Node) and writes it into the built index.html beside the start-up script
// that shows it; that script then loads the app's entry, so index.html names it only there.
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build, type Plugin, type ResolvedConfig } from 'vite';

const RENDERER_ENTRY = 'prerender/signInPage.tsx';
const ENTRY_TAG = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/;
const ROOT_ELEMENT = '<div id="root"></div>';

interface Renderer {
  renderSignInPage(language: string): Promise<string>;
  LANGUAGES: readonly { code: string }[];
  DEFAULT_LANGUAGE: string;
  LANG_KEY: string;
  PRERENDERED_PATH: string;
}

export function prerenderSignInPage(): Plugin {
  let config: ResolvedConfig;
  return {
    name: 'zemko-prerender-sign-in-page',
    apply: 'build',
    configResolved(resolved) {
      config = resolved;
    },
    async closeBundle() {
      if (config.build.ssr) return;
      // Inside node_modules, so that the Node build finds the libraries it leaves out.
      const rendererDir = path.join(config.root, 'node_modules', '.zemko-prerender');
      try {
        const renderer = await buildRenderer(config, rendererDir);
        await writeIndex(path.resolve(config.root, config.build.outDir), renderer);
      } finally {
        await rm(rendererDir, { recursive: true, force: true });
      }
    },
  };
}

async function buildRenderer(config: ResolvedConfig, outDir: string): Promise<Renderer> {
  await build({
    configFile: config.configFile,
    mode: config.mode,
    logLevel: 'warn',
    build: {
      ssr: RENDERER_ENTRY,
      outDir,
      emptyOutDir: true,
      rolldownOptions: { output: { entryFileNames: '[name].js' } },
    },
  });
  return (await import(pathToFileURL(path.join(outDir, 'signInPage.js')).href)) as Renderer;
}

async function writeIndex(outDir: string, renderer: Renderer): Promise<void> {
  const indexFile = path.join(outDir, 'index.html');
  const index = await readFile(indexFile, 'utf8');
  const entry = index.match(ENTRY_TAG)?.[1];
  if (!entry || !index.includes(ROOT_ELEMENT)) throw new Error(`${indexFile} has no entry script or no root element`);

  const templates: string[] = [];
  for (const { code } of renderer.LANGUAGES) {
    templates.push(`<template id="prerendered-${code}">${await renderer.renderSignInPage(code)}</template>`);
  }
  const placeholders: Record<string, string> = {
    __ENTRY__: entry,
    __LANG_KEY__: renderer.LANG_KEY,
    __DEFAULT_LANGUAGE__: renderer.DEFAULT_LANGUAGE,
    __PRERENDERED_PATH__: renderer.PRERENDERED_PATH,
  };
  // The page carries the script on every start, so its comment lines are left out there.
  const boot = (await readFile(path.join(import.meta.dirname, 'boot.js'), 'utf8'))
    .replace(/^\s*\/\/.*\n/gm, '')
    .replace(/__[A-Z_]+__/g, (name) => {
      if (!(name in placeholders)) throw new Error(`boot.js names an unknown value ${name}`);
      return placeholders[name];
    });
  const page = index
    .replace(ENTRY_TAG, () => '')
    .replace(ROOT_ELEMENT, () => [ROOT_ELEMENT, ...templates, `<script>\n${boot}</script>`].join('\n    '));
  await writeFile(indexFile, page);
}
