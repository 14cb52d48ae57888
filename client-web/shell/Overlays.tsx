import './afterFirstFrame.css';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { useEffect } from 'react';
import { dialogHostListening } from './dialogs';
import { NOTICE_AUTO_CLOSE_MS, NOTICE_LIMIT } from './notices';

/** The one notice host and the dialog manager. Neither draws anything on the first frame, so they
 *  load after it; notices shown earlier wait in their store, confirmations in `openConfirm`. */
export function Overlays() {
  // Runs after the dialog manager's own effects, so it already listens for requests.
  useEffect(dialogHostListening, []);
  return (
    <>
      <Notifications
        position="bottom-right"
        containerWidth={440}
        notificationMaxHeight={200}
        limit={NOTICE_LIMIT}
        autoClose={NOTICE_AUTO_CLOSE_MS}
        transitionDuration={250}
      />
      <ModalsProvider />
    </>
  );
}
