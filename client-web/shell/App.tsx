import { MantineProvider } from '@mantine/core';
import { lazy } from 'react';
import { RouterProvider, type createHashRouter } from 'react-router-dom';
import { Later } from './Later';
import { theme } from './theme';

type AppRouter = ReturnType<typeof createHashRouter>;

const Overlays = lazy(() => import('./Overlays').then((module) => ({ default: module.Overlays })));

/** Theme, the notice host and the dialog manager (loaded after the first frame) beside the router. */
export function App({ router }: { router: AppRouter }) {
  return (
    <MantineProvider theme={theme} defaultColorScheme="light" forceColorScheme="light">
      <Later standIn={null}>
        <Overlays />
      </Later>
      <RouterProvider router={router} future={{ v7_startTransition: true }} />
    </MantineProvider>
  );
}
