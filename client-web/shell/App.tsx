import { MantineProvider } from '@mantine/core';
import { lazy, StrictMode, useEffect, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { RouterProvider, type createHashRouter } from 'react-router-dom';
import { Later } from './Later';
import { readableColours, themeWithControlNames } from './theme';

type AppRouter = ReturnType<typeof createHashRouter>;

const Overlays = lazy(() => import('./Overlays').then((module) => ({ default: module.Overlays })));

interface AppProps {
  router: AppRouter;
  /** Called once the app's first draw is on the page. */
  onShown?: () => void;
}

/** Theme, the notice host and the dialog manager (loaded after the first frame) beside the router. */
export function App({ router, onShown }: AppProps) {
  useEffect(() => onShown?.(), [onShown]);
  const { t } = useTranslation();
  const theme = useMemo(() => themeWithControlNames(t), [t]);
  return (
    <MantineProvider theme={theme} cssVariablesResolver={readableColours} defaultColorScheme="light" forceColorScheme="light">
      <Later standIn={null}>
        <Overlays />
      </Later>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
    </MantineProvider>
  );
}

/** The whole app, the same for the browser and for the sign-in page drawn at build time. */
export function appElement(router: AppRouter, onShown?: () => void) {
  return (
    <StrictMode>
      <App router={router} onShown={onShown} />
    </StrictMode>
  );
}
