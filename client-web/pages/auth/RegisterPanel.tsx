import { Button, Group, PasswordInput, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { IconBuilding, IconLock, IconMail, IconTicket, IconUser } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { apiErrorText } from '../../api/errorText';
import { COMPANY_NAME_MAX, DISPLAY_NAME_MAX } from '../../api/limits';
import { translate } from '../../i18n';
import { register } from '../../api/session';
import { notifyError } from '../../shell/notices';
import { InvitationAlert } from './InvitationAlert';
import { PanelLink } from './PanelLink';
import { useInvitation, type InvitationState } from './useInvitation';
import { registerConfirmError, registerEmailError, registerPasswordError } from './validation';

interface RegisterValues {
  email: string;
  displayName: string;
  companyName: string;
  password: string;
  confirm: string;
}

type TrimmedField = 'email' | 'displayName' | 'companyName';

function inviteFields(state: InvitationState): { inviteToken?: string; inviteCode?: string } {
  if (state.kind !== 'valid') return {};
  return 'token' in state.ref ? { inviteToken: state.ref.token } : { inviteCode: state.ref.code };
}

interface RegisterPanelProps {
  linkToken?: string;
  onLogin: () => void;
}

function useInviteCodeRow() {
  const [shown, setShown] = useState(false);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  return { shown, setShown, code, setCode, error, setError };
}

export function RegisterPanel({ linkToken, onLogin }: RegisterPanelProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const invitation = useInvitation(linkToken);
  const codeRow = useInviteCodeRow();
  const valid = invitation.state.kind === 'valid';
  const translated = (key: string | null) => key && t(key);
  const form = useForm<RegisterValues>({
    initialValues: { email: '', displayName: '', companyName: '', password: '', confirm: '' },
    validate: {
      email: (value) => translated(registerEmailError(value)),
      password: (value) => translated(registerPasswordError(value)),
      confirm: (value, values) => translated(registerConfirmError(value, values.password)),
    },
  });

  const trimmedProps = (field: TrimmedField) => ({
    ...form.getInputProps(field),
    onBlur: () => form.setFieldValue(field, form.values[field].trim()),
  });

  const applyCode = async () => {
    const code = codeRow.code.trim();
    codeRow.setCode(code);
    if (!code) {
      codeRow.setError(t('new.register.invite.code_required'));
      return;
    }
    codeRow.setError(null);
    if (await invitation.check({ code })) codeRow.setShown(false);
  };

  const closeInvitation = () => {
    invitation.reset();
    codeRow.setCode('');
    codeRow.setShown(false);
    navigate('/auth');
  };

  const submit = async (values: RegisterValues) => {
    setBusy(true);
    try {
      await register({
        email: values.email.trim(),
        password: values.password,
        displayName: values.displayName.trim(),
        companyName: values.companyName.trim(),
        ...inviteFields(invitation.state),
      });
      // Busy until the signed-in area, whose code may still be loading, replaces this form.
      navigate('/main');
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      setBusy(false);
    }
  };

  return (
    <form onSubmit={form.onSubmit((values) => void submit(values))} noValidate>
      <Stack gap="sm">
        <InvitationAlert state={invitation.state} onClose={closeInvitation} />
        {codeRow.shown && (
          <Group align="flex-start" gap="sm" wrap="nowrap">
            <TextInput
              style={{ flex: 1 }}
              label={t('new.register.invite.code_label')}
              placeholder={t('new.register.invite.code_placeholder')}
              leftSection={<IconTicket size={16} />}
              value={codeRow.code}
              error={codeRow.error}
              data-testid="invite-code"
              onChange={(e) => {
                codeRow.setCode(e.currentTarget.value);
                codeRow.setError(null);
              }}
            />
            <Button variant="light" mt={25} onClick={() => void applyCode()} data-testid="invite-code-apply">
              {t('new.register.invite.code_apply')}
            </Button>
          </Group>
        )}
        <TextInput
          label={t('new.register.form.email_label')}
          placeholder="name@example.com"
          leftSection={<IconMail size={16} />}
          withAsterisk
          data-testid="register-email"
          {...trimmedProps('email')}
        />
        <TextInput
          label={t('new.register.form.display_name_label')}
          placeholder={t('new.register.form.display_name_placeholder')}
          leftSection={<IconUser size={16} />}
          maxLength={DISPLAY_NAME_MAX}
          data-testid="register-display-name"
          {...trimmedProps('displayName')}
        />
        <TextInput
          label={t('new.register.form.company_name_label')}
          placeholder={t('new.register.form.company_name_placeholder')}
          leftSection={<IconBuilding size={16} />}
          maxLength={COMPANY_NAME_MAX}
          data-testid="register-company-name"
          {...trimmedProps('companyName')}
        />
        <PasswordInput
          label={t('new.register.form.password_label')}
          placeholder={t('new.register.form.password_placeholder')}
          leftSection={<IconLock size={16} />}
          withAsterisk
          data-testid="register-password"
          {...form.getInputProps('password')}
        />
        <PasswordInput
          label={t('new.register.form.confirm_password_label')}
          placeholder={t('new.register.form.confirm_password_placeholder')}
          leftSection={<IconLock size={16} />}
          withAsterisk
          data-testid="register-confirm"
          {...form.getInputProps('confirm')}
        />
        <Button type="submit" fullWidth loading={busy} data-testid="register-submit">
          {valid ? t('new.register.invite.submit') : t('new.register.form.submit')}
        </Button>
        <Group justify="center" gap={6}>
          {!valid && (
            <>
              <Group gap={4} wrap="nowrap">
                <IconTicket size={14} color="var(--qv-primary)" />
                <PanelLink onClick={() => codeRow.setShown(!codeRow.shown)} testId="toggle-invite-code">
                  {t('new.register.invite.has_code')}
                </PanelLink>
              </Group>
              <Text size="sm" c="dimmed">
                ·
              </Text>
            </>
          )}
          <Text size="sm" c="dimmed">
            {t('new.register.form.has_account')}
          </Text>
          <PanelLink onClick={onLogin} testId="to-login">
            {t('new.register.form.back_to_login')}
          </PanelLink>
        </Group>
      </Stack>
    </form>
  );
}
