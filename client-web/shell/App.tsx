import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { RouterProvider, type createHashRouter } from 'react-router-dom';
import { NOTICE_AUTO_CLOSE_MS, NOTICE_LIMIT } from './notices';
import { theme } from './theme';

type AppRouter = ReturnType<typeof createHashRouter>;

/** Theme, the one notice host and the dialog manager around the router. */
export function App({ router }: { router: AppRouter }) {
  return (
    <MantineProvider theme={theme} defaultColorScheme="light" forceColorScheme="light">
      <Notifications
        position="bottom-right"
        containerWidth={440}
        notificationMaxHeight={200}
        limit={NOTICE_LIMIT}
        autoClose={NOTICE_AUTO_CLOSE_MS}
        transitionDuration={250}
      />
      <ModalsProvider>
        <RouterProvider router={router} future={{ v7_startTransition: true }} />
      </ModalsProvider>
    </MantineProvider>
  );
}
