import {
  launchAiAccount,
  purgeAiAccount,
  restoreAiAccount,
  setAiAccountPinned,
  trashAiAccount,
  type AiAccount,
} from '../../api/aiAccounts';
import { apiErrorText } from '../../api/errorText';
import { inDesktopHost } from '../../api/host';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';

/** The service only records a launch; only the desktop client opens the app. */
export function launchNoticeKey(aiType: string, desktop: boolean): string {
  if (!desktop) return 'ai.home.notif_launch_recorded_browser';
  return aiType === 'claude' ? 'ai.home.notif_claude_app_started' : `ai.home.notif_${aiType}_started`;
}

export function notifyComingSoon(): void {
  notifySuccess(translate('ai.home.notif_coming_soon'));
}

/** One row action: its notice on success and a reload of the page shown; no reload on failure. */
async function perform(operation: () => Promise<void>, noticeKey: string, reload: () => void): Promise<void> {
  try {
    await operation();
  } catch (error) {
    notifyError(apiErrorText(error, translate));
    return;
  }
  notifySuccess(translate(noticeKey));
  reload();
}

function confirmThen(titleKey: string, messageKey: string, confirmKey: string, record: AiAccount, action: () => void): void {
  openConfirm({
    title: translate(titleKey),
    body: translate(messageKey, { name: record.name }),
    confirmLabel: translate(confirmKey),
    cancelLabel: translate('ai.home.btn_cancel'),
    confirmColor: 'red',
    onConfirm: action,
  });
}

export function rowActions(reload: () => void) {
  return {
    togglePin: (record: AiAccount) =>
      perform(
        () => setAiAccountPinned(record.id, !record.pinned),
        record.pinned ? 'ai.home.notif_unpinned' : 'ai.home.notif_pinned',
        reload,
      ),
    launch: (record: AiAccount) => perform(() => launchAiAccount(record.id), launchNoticeKey(record.aiType, inDesktopHost()), reload),
    restore: (record: AiAccount) => perform(() => restoreAiAccount(record.id), 'ai.home.notif_restore_success', reload),
    trash: (record: AiAccount) =>
      confirmThen('ai.home.delete_confirm_title', 'ai.home.delete_confirm_message', 'ai.home.btn_confirm_delete', record, () =>
        void perform(() => trashAiAccount(record.id), 'ai.home.notif_delete_success', reload),
      ),
    purge: (record: AiAccount) =>
      confirmThen(
        'ai.home.permanent_delete_confirm_title',
        'ai.home.permanent_delete_confirm_message',
        'ai.home.btn_permanent_delete',
        record,
        () => void perform(() => purgeAiAccount(record.id), 'ai.home.notif_permanent_delete_success', reload),
      ),
  };
}

export type RowActions = ReturnType<typeof rowActions>;
