import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { signIn, type Account } from './support';

export const LANGUAGES = ['zh-CN', 'en'] as const;
export type Language = (typeof LANGUAGES)[number];

const CATALOGUES: Record<Language, Record<string, unknown>> = {
  'zh-CN': JSON.parse(readFileSync(new URL('../i18n/zh-CN.json', import.meta.url), 'utf8')) as Record<string, unknown>,
  en: JSON.parse(readFileSync(new URL('../i18n/en.json', import.meta.url), 'utf8')) as Record<string, unknown>,
};

/** A text of the shipped catalogue, with its placeholders filled. */
export function text(language: Language, key: string, values: Record<string, string | number> = {}): string {
  const found = key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], CATALOGUES[language]);
  if (typeof found !== 'string') throw new Error(`no text for ${key}`);
  return found.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name]));
}

/** Signs in afresh in the given language, whoever was signed in before. */
export async function signInAs(page: Page, account: Account, language: Language) {
  await page.evaluate((lang) => {
    window.localStorage.clear();
    window.localStorage.setItem('zemko.lang', lang);
  }, language);
  // A new document, so that the stored language is the one drawn.
  await page.goto('/#/auth');
  await page.reload();
  await signIn(page, account, false);
}
