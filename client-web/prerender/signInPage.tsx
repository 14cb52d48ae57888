// Built for Node: draws the sign-in page at build time, as the browser would draw it first.
import { renderToString } from 'react-dom/server';
import { createMemoryRouter } from 'react-router-dom';
import { LANG_KEY } from '../api/storage';
import { DEFAULT_LANGUAGE, LANGUAGES, setupI18n } from '../i18n';
import { appElement } from '../shell/App';
import { PRERENDERED_PATH, PRERENDERED_ROUTER_DATA } from '../shell/prerendered';
import { ROUTER_FUTURE, routes } from '../shell/routes';

export { DEFAULT_LANGUAGE, LANG_KEY, LANGUAGES, PRERENDERED_PATH };

// Marks a part the render could not finish: the browser would draw it afresh, not take it over.
const UNFINISHED_PART = '<!--$!-->';

/** The sign-in page's markup in `language`, as the app draws it first. */
export async function renderSignInPage(language: string): Promise<string> {
  await setupI18n(language);
  const router = createMemoryRouter(routes, {
    initialEntries: [PRERENDERED_PATH],
    future: ROUTER_FUTURE,
    hydrationData: PRERENDERED_ROUTER_DATA,
  });
  const markup = renderToString(appElement(router));
  if (markup.includes(UNFINISHED_PART)) throw new Error(`the sign-in page (${language}) has a part it could not draw`);
  return markup;
}
