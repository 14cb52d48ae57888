import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { LANG_KEY } from '../api/storage';
import en from './en.json';
import zhCN from './zh-CN.json';

export const DEFAULT_LANGUAGE = 'zh-CN';
export const FALLBACK_LANGUAGE = 'en';

export const LANGUAGES = [
  { code: 'zh-CN', name: '中文(简体)', flag: 'CN' },
  { code: 'en', name: 'English', flag: 'US' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export const catalogues = { 'zh-CN': zhCN, en } as const;

function storedLanguage(): string {
  try {
    return window.localStorage.getItem(LANG_KEY) || DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

/** Sets up the translation instance synchronously: both catalogues ship inside the bundle. */
export function setupI18n(language: string = storedLanguage()): typeof i18next {
  if (!i18next.isInitialized) {
    void i18next.use(initReactI18next).init({
      resources: { 'zh-CN': { translation: zhCN }, en: { translation: en } },
      lng: language,
      fallbackLng: FALLBACK_LANGUAGE,
      load: 'currentOnly',
      initAsync: false,
      returnNull: false,
      returnObjects: false,
      interpolation: { escapeValue: false },
      showSupportNotice: false,
      react: { useSuspense: false },
    });
  } else if (i18next.language !== language) {
    void i18next.changeLanguage(language);
  }
  return i18next;
}

/** Active language, then English, then the given default, then the key itself. */
export function translate(key: string, values?: Record<string, unknown>, defaultText?: string): string {
  const options: Record<string, unknown> = { ...values };
  if (defaultText !== undefined) options.defaultValue = defaultText;
  return i18next.t(key, options) as string;
}

/** Stores the choice and reloads the document so every view starts in the new language. */
export function switchLanguageAndReload(code: LanguageCode): void {
  window.localStorage.setItem(LANG_KEY, code);
  void i18next.changeLanguage(code);
  window.location.reload();
}
