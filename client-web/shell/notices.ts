import { notifications } from '@mantine/notifications';
import { translate } from '../i18n';

export const NOTICE_LIMIT = 5;
export const NOTICE_AUTO_CLOSE_MS = 4000;

// The close button is an icon alone: it needs a name for screen readers.
function show(color: string, message: string): void {
  notifications.show({ color, message, closeButtonProps: { 'aria-label': translate('common.close') } });
}

export function notifyError(message: string): void {
  show('red', message);
}

export function notifySuccess(message: string): void {
  show('qvBrand', message);
}
