import { notifications } from '@mantine/notifications';

export const NOTICE_LIMIT = 5;
export const NOTICE_AUTO_CLOSE_MS = 4000;

export function notifyError(message: string): void {
  notifications.show({ color: 'red', message });
}

export function notifySuccess(message: string): void {
  notifications.show({ color: 'qvBrand', message });
}
