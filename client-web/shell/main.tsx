import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createHashRouter } from 'react-router-dom';
import { loadFallbackCatalogue, setupI18n } from '../i18n';
import { App } from './App';
import { preloadSignedInArea, ROUTER_FUTURE, routes } from './routes';

const router = createHashRouter(routes, { future: ROUTER_FUTURE });

// The first frame waits for the language's catalogue: drawn without it, it would show bare keys.
void setupI18n().then(() => {
  createRoot(document.getElementById('root') as HTMLElement).render(
    <StrictMode>
      <App router={router} />
    </StrictMode>,
  );
  void loadFallbackCatalogue();
  // After the first frame, while nothing else runs, so that signing in does not wait for the pages.
  if ('requestIdleCallback' in window) window.requestIdleCallback(preloadSignedInArea);
  else setTimeout(preloadSignedInArea, 1000);
});
