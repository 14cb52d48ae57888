import { Button, Group, PasswordInput, Stack, Text } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { changePassword } from '../../api/session';
import { getStoredUser, getToken, saveSession } from '../../api/storage';
import { notifyError, notifySuccess } from '../../shell/notices';
import { useBusyAction } from '../../shell/useBusyAction';
import { registerPasswordError } from '../auth/validation';

interface PasswordValues {
  currentPassword: string;
  newPassword: string;
  confirmPassword: string;
}

const EMPTY: PasswordValues = { currentPassword: '', newPassword: '', confirmPassword: '' };

/** The service signs out other sessions; this one keeps going with the token it answers. */
function keepThisSession(token: string): void {
  const user = getStoredUser();
  if (getToken() && user) saveSession(token, user);
}

export function PasswordCard() {
  const { t } = useTranslation();
  const form = useForm<PasswordValues>({
    initialValues: EMPTY,
    validate: {
      currentPassword: (v) => (v ? null : t('account_setting.current_password_required')),
      newPassword: (v) => {
        const problem = registerPasswordError(v);
        return problem && t(problem);
      },
      confirmPassword: (v, values) => (v === values.newPassword ? null : t('account_setting.password_mismatch')),
    },
  });

  // One change at a time: a second click while one is sent does nothing.
  const [busy, runBusy] = useBusyAction();
  const submit = async (values: PasswordValues) => {
    try {
      keepThisSession(await changePassword(values.currentPassword, values.newPassword));
      notifySuccess(t('account_setting.password_success'));
      form.setValues(EMPTY);
      form.clearErrors();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    }
  };

  return (
    <div className="qv-card" style={{ padding: 'var(--mantine-spacing-lg)' }}>
      <Text fw={600} size="lg">
        {t('account_setting.password_title')}
      </Text>
      <Text size="sm" c="var(--qv-text-muted)" mb="md">
        {t('account_setting.password_description')}
      </Text>
      <form onSubmit={form.onSubmit((values) => runBusy(() => submit(values)))} noValidate>
        <Stack gap="md" maw={420}>
          <PasswordInput
            label={t('account_setting.current_password')}
            withAsterisk
            data-testid="current-password"
            {...form.getInputProps('currentPassword')}
          />
          <PasswordInput
            label={t('account_setting.new_password')}
            description={t('apiErrors.password_too_short')}
            withAsterisk
            data-testid="new-password"
            {...form.getInputProps('newPassword')}
          />
          <PasswordInput
            label={t('account_setting.confirm_new_password')}
            withAsterisk
            data-testid="confirm-password"
            {...form.getInputProps('confirmPassword')}
          />
          <Group justify="flex-end">
            <Button type="submit" className="qv-btn-primary" loading={busy} data-testid="password-submit">
              {t('account_setting.password_submit')}
            </Button>
          </Group>
        </Stack>
      </form>
    </div>
  );
}
