import i18next, { type BackendModule } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { LANG_KEY } from '../api/storage';

export const DEFAULT_LANGUAGE = 'zh-CN';
export const FALLBACK_LANGUAGE = 'en';

export const LANGUAGES = [
  { code: 'zh-CN', name: '中文(简体)', flag: 'CN' },
  { code: 'en', name: 'English', flag: 'US' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export function languageOf(code: string | null) {
  return LANGUAGES.find((l) => l.code === code);
}

// Each catalogue is a script of its own, so a page loads only the language it shows.
const CATALOGUES = new Map<string, () => Promise<{ default: object }>>([
  ['zh-CN', () => import('./zh-CN.json')],
  ['en', () => import('./en.json')],
]);

const catalogueLoader: BackendModule = {
  type: 'backend',
  init: () => undefined,
  read(language, _namespace, done) {
    const load = CATALOGUES.get(language);
    // An unknown language has no texts of its own; the fallback language supplies them.
    if (!load) return done(null, {});
    load().then(
      (catalogue) => done(null, catalogue.default),
      (error: unknown) => done(error instanceof Error ? error.message : String(error), false),
    );
  },
};

// English backs every other language. Chinese holds every key (a test keeps both catalogues to
// the same keys), so its first frame does not wait for English, which loads right after.
let fallbackLoaded = false;

function fallbackFor(language: string): string[] {
  if (language === FALLBACK_LANGUAGE) return [];
  return fallbackLoaded || !CATALOGUES.has(language) ? [FALLBACK_LANGUAGE] : [];
}

/** Loads English behind the shown language: from then on a key it lacks shows the English text. */
export async function loadFallbackCatalogue(): Promise<void> {
  await i18next.loadLanguages(FALLBACK_LANGUAGE);
  fallbackLoaded = true;
}

function storedLanguage(): string {
  try {
    return window.localStorage.getItem(LANG_KEY) || DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

/** The page's `lang` follows the language shown; screen readers choose their voice by it. */
function markDocumentLanguage(language: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = languageOf(language)?.code ?? FALLBACK_LANGUAGE;
}

/** Sets up the translation instance; resolves once the language's catalogue is loaded. */
export async function setupI18n(language: string = storedLanguage()): Promise<typeof i18next> {
  if (!i18next.isInitialized) {
    i18next.on('languageChanged', markDocumentLanguage);
    await i18next
      .use(catalogueLoader)
      .use(initReactI18next)
      .init({
        lng: language,
        fallbackLng: fallbackFor,
        load: 'currentOnly',
        returnNull: false,
        returnObjects: false,
        interpolation: { escapeValue: false },
        showSupportNotice: false,
        react: { useSuspense: false },
      });
  } else if (i18next.language !== language) {
    await i18next.changeLanguage(language);
  }
  return i18next;
}

/** Active language, then its fallback, then the given default, then the key itself. */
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
