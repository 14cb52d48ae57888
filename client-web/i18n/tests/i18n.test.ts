import i18next from 'i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { loadFallbackCatalogue, translate } from '../index';
import { catalogues } from './catalogues';

function leafKeys(tree: object, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === 'string' ? [prefix + name] : leafKeys(value as object, `${prefix}${name}.`),
  );
}

afterEach(async () => {
  await i18next.changeLanguage('zh-CN');
});

describe('catalogue loading', () => {
  // First in this file: the set-up showed Chinese and nothing has switched language yet.
  it('loads only the shown language, and another one on switching', async () => {
    expect(i18next.hasResourceBundle('zh-CN', 'translation')).toBe(true);
    expect(i18next.hasResourceBundle('en', 'translation')).toBe(false);
    await i18next.changeLanguage('en');
    expect(translate('auth.login.form.btn_submit')).toBe('Log In');
  });
});

describe('catalogues', () => {
  it('hold the same keys in both languages', () => {
    expect(leafKeys(catalogues.en).sort()).toEqual(leafKeys(catalogues['zh-CN']).sort());
  });

  it('carry the 34 error codes, the four the service adds and the six of credentials and relay keys', () => {
    expect(Object.keys(catalogues.en.apiErrors)).toHaveLength(44);
    for (const lang of Object.values(catalogues)) {
      for (const code of ['rate_limited', 'internal_error', 'service_unavailable', 'usage_too_large']) {
        expect(Object.keys(lang.apiErrors)).toContain(code);
      }
    }
  });

  it('have no empty texts', () => {
    for (const lang of Object.values(catalogues)) {
      for (const key of leafKeys(lang)) expect(translate(key), key).not.toBe('');
    }
  });
});

describe('translate', () => {
  it('looks up the active language first', () => {
    expect(translate('auth.login.form.btn_submit')).toBe('登录');
  });

  it.each([
    ['an unknown stored language falls back to English', 'fr', 'auth.login.form.btn_submit', undefined, 'Log In'],
    ['a missing key with a default gives the default', 'zh-CN', 'no.such.key', 'fallback', 'fallback'],
    ['a missing key without a default gives the key', 'zh-CN', 'no.such.key', undefined, 'no.such.key'],
  ])('%s', async (_name, language, key, defaultText, text) => {
    await i18next.changeLanguage(language);
    expect(translate(key, undefined, defaultText)).toBe(text);
  });

  it.each([['Chinese', 'zh-CN'], ['a language without a catalogue', 'fr']])(
    'falls back to English for a key only English has: %s',
    async (_name, language) => {
      await i18next.changeLanguage(language);
      await loadFallbackCatalogue();
      i18next.addResource('en', 'translation', 'only.english', 'English only');
      expect(translate('only.english')).toBe('English only');
    },
  );

  it.each([
    ['zh-CN', '加入 <b>&amp; "Co" 的团队'],
    ['en', 'Join <b>&amp; "Co"\'s team'],
  ])('inserts placeholders unescaped in %s', async (language, text) => {
    await i18next.changeLanguage(language);
    expect(translate('new.register.invite.banner_title', { team: '<b>&amp; "Co"' })).toBe(text);
  });
});
