import {
  launchAiAccount,
  purgeAiAccount,
  restoreAiAccount,
  setAiAccountPinned,
  trashAiAccount,
  type AiAccount,
} from '../../api/aiAccounts';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';

export function notifyComingSoon(): void {
  notifySuccess(translate('ai.home.notif_coming_soon'));
}

/** One row action: its notice on success and a reload of the page shown; no reload on failure. */
async function perform(operation: () => Promise<void>, noticeKey: string | null, reload: () => void): Promise<boolean> {
  try {
    await operation();
  } catch (error) {
    notifyError(apiErrorText(error, translate));
    return false;
  }
  if (noticeKey) notifySuccess(translate(noticeKey));
  reload();
  return true;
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

/** `onLaunched` opens the launch panel once the service has recorded the launch. */
export function rowActions(reload: () => void, onLaunched: (record: AiAccount) => void) {
  return {
    togglePin: (record: AiAccount) =>
      perform(
        () => setAiAccountPinned(record.id, !record.pinned),
        record.pinned ? 'ai.home.notif_unpinned' : 'ai.home.notif_pinned',
        reload,
      ),
    launch: async (record: AiAccount) => {
      if (await perform(() => launchAiAccount(record.id), null, reload)) onLaunched(record);
    },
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
