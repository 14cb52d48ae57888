import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../api/errorText';
import { setSubUserStatus, type SubUser } from '../../api/team';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';

/** Asks before enabling or disabling a member; reloads through `onChanged` after a success. */
export function useStatusToggle(onChanged: () => void): (record: SubUser) => void {
  const { t } = useTranslation();
  return (record) => {
    const disabling = record.status === 'active';
    const kind = disabling ? 'disable' : 'enable';
    openConfirm({
      title: t(`subUsers.${kind}_confirm_title`),
      body: t(`subUsers.${kind}_confirm_text`, { email: record.email }),
      confirmLabel: t('subUsers.confirm_yes'),
      cancelLabel: t('subUsers.confirm_no'),
      confirmColor: disabling ? 'red' : undefined,
      onConfirm: () => {
        setSubUserStatus(record.id, disabling ? 'disabled' : 'active').then(
          () => {
            notifySuccess(t('subUsers.action_success'));
            onChanged();
          },
          (error: unknown) => notifyError(apiErrorText(error, translate)),
        );
      },
    });
  };
}
