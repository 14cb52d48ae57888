import './styles.css';
import { createRoot } from 'react-dom/client';
import { createHashRouter } from 'react-router-dom';
import { loadFallbackCatalogue, setupI18n } from '../i18n';
import { appElement } from './App';
import { PRERENDERED_PATH, PRERENDERED_ROUTER_DATA, prerenderedLanguage } from './prerendered';
import { preloadSignedInArea, ROUTER_FUTURE, routes } from './routes';
import { takeOver } from './takeOver';

const container = document.getElementById('root') as HTMLElement;
// The start-up script drew the sign-in page for the bare sign-in location only (an empty address
// starts there too); the router starts there, with that page's data, to take it over.
const prerendered = prerenderedLanguage(container);
if (prerendered) window.history.replaceState(null, '', `#${PRERENDERED_PATH}`);
const router = createHashRouter(routes, {
  future: ROUTER_FUTURE,
  hydrationData: prerendered ? PRERENDERED_ROUTER_DATA : undefined,
});

// The first frame waits for the language's catalogue: drawn without it, it would show bare keys.
void setupI18n(prerendered).then(() => {
  if (prerendered) takeOver(container, (onShown) => appElement(router, onShown));
  else createRoot(container).render(appElement(router));
  void loadFallbackCatalogue();
  // After the first frame, while nothing else runs, so that signing in does not wait for the pages.
  if ('requestIdleCallback' in window) window.requestIdleCallback(preloadSignedInArea);
  else setTimeout(preloadSignedInArea, 1000);
});
