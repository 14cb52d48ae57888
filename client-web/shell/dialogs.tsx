import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, type ReactNode } from 'react';
import { useLocation } from 'react-router-dom';

export interface ConfirmRequest {
  title: ReactNode;
  body: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  confirmColor?: string;
  onConfirm: () => void;
}

// Confirmations are often asked from inside an open dialog, so they sit one layer above dialogs.
const CONFIRM_LAYER = 300;

// The dialog manager loads after the first frame; requests made before it listens wait here.
let hostListening = false;
const waiting: ConfirmRequest[] = [];

/** Called once the dialog manager listens: opens what was asked before. */
export function dialogHostListening(): void {
  hostListening = true;
  for (const request of waiting.splice(0)) showConfirm(request);
}

/** One centred confirmation; cancel, close, outside click and Escape all leave without acting. */
export function openConfirm(request: ConfirmRequest): void {
  if (hostListening) showConfirm(request);
  else waiting.push(request);
}

function showConfirm(request: ConfirmRequest): void {
  modals.openConfirmModal({
    title: request.title,
    centered: true,
    zIndex: CONFIRM_LAYER,
    children: typeof request.body === 'string' ? <Text size="sm">{request.body}</Text> : request.body,
    labels: { confirm: request.confirmLabel, cancel: request.cancelLabel },
    confirmProps: request.confirmColor ? { color: request.confirmColor } : undefined,
    onConfirm: request.onConfirm,
  });
}

/** A confirmation belongs to the page that asked it: leaving that page, also by Back, closes it. */
export function useConfirmationsClosedOnLeaving(): void {
  const { pathname } = useLocation();
  useEffect(() => () => modals.closeAll(), [pathname]);
}
