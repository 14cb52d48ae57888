import { cleanup, screen } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { catalogues } from '../../i18n/tests/catalogues';
import { account, openListPage } from '../../pages/ai-accounts/tests/fakeAccounts';
import { renderApp } from './renderApp';

afterEach(async () => {
  vi.unstubAllGlobals();
  await i18next.changeLanguage('zh-CN');
});

function texts(tree: object): string[] {
  return Object.values(tree).flatMap((value) => (typeof value === 'string' ? [value] : texts(value as object)));
}

const screens = [
  {
    name: 'the AI account list',
    open: async () => {
      openListPage({ accounts: [account(1), account(2)], trashed: [], binds: [] });
      await screen.findByText('Acct 1');
    },
  },
  {
    name: 'the sign-in page',
    open: async () => {
      renderApp('/auth');
      await screen.findByTestId('login-submit');
    },
  },
];

describe('screen-reader names', () => {
  it.each(['zh-CN', 'en'] as const)('on every screen are texts of the %s catalogue', async (language) => {
    await i18next.changeLanguage(language);
    const known = new Set(texts(catalogues[language]));
    for (const { name, open } of screens) {
      await open();
      const labels = [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'));
      expect(labels.length, name).toBeGreaterThan(0);
      expect(labels.filter((label) => !known.has(label as string)), name).toEqual([]);
      cleanup();
    }
  });
});
