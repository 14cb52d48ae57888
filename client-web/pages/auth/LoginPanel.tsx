import { Button, Checkbox, Group, PasswordInput, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { IconLock, IconMail, IconUser } from '@tabler/icons-react';
import { lazy, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import {
  clearRememberedCredential,
  loadRememberedCredential,
  saveRememberedCredential,
} from '../../api/rememberedCredential';
import { login } from '../../api/session';
import { Later } from '../../shell/Later';
import { notifyError } from '../../shell/notices';
import { PanelLink } from './PanelLink';
import { loginAuthIdError, loginPasswordError, type LoginKind } from './validation';

// The suggestion list and its floating layer are a script of their own, fetched when the panel
// mounts; should the field be needed before they arrive, a text field that looks the same stands in.
const loadSubAccountField = () => import('./SubAccountField');
const SubAccountField = lazy(() => loadSubAccountField().then((module) => ({ default: module.SubAccountField })));

interface LoginValues {
  kind: LoginKind;
  authId: string;
  password: string;
  remember: boolean;
}

interface LoginPanelProps {
  onForgotPassword: () => void;
  onRegister: () => void;
}

export function LoginPanel({ onForgotPassword, onRegister }: LoginPanelProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const form = useForm<LoginValues>({
    initialValues: { kind: 'email', authId: '', password: '', remember: false },
    validate: {
      authId: (value, values) => {
        const key = loginAuthIdError(value, values.kind);
        return key && t(key);
      },
      password: (value) => {
        const key = loginPasswordError(value);
        return key && t(key);
      },
    },
  });
  const { kind } = form.values;
  const { setValues } = form;

  useEffect(() => {
    void loadSubAccountField();
  }, []);

  useEffect(() => {
    let current = true;
    void loadRememberedCredential().then((record) => {
      if (current && record) setValues({ remember: true, authId: record.authId, password: record.password });
    });
    return () => {
      current = false;
    };
  }, [kind, setValues]);

  const trimAuthIdOnBlur = () => form.setFieldValue('authId', form.values.authId.trim());

  const submit = async (values: LoginValues) => {
    // The password is compared exactly as it was set: only the sign-in name is trimmed.
    const authId = values.authId.trim();
    const { password } = values;
    setBusy(true);
    try {
      await login(authId, password);
      if (values.remember) await saveRememberedCredential({ authId, password });
      else clearRememberedCredential();
      // Busy until the signed-in area, whose code may still be loading, replaces this form.
      navigate('/main');
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      setBusy(false);
    }
  };

  const authIdProps = { ...form.getInputProps('authId'), onBlur: trimAuthIdOnBlur, withAsterisk: true };
  const subAccountProps = {
    label: t('auth.login.form.sub_account_label'),
    placeholder: t('auth.login.form.sub_account_placeholder'),
    leftSection: <IconUser size={16} />,
    'data-testid': 'login-auth-id',
    ...authIdProps,
  };
  return (
    <form onSubmit={form.onSubmit((values) => void submit(values))} noValidate>
      <Stack gap="md">
        <SegmentedControl
          fullWidth
          data={[
            { value: 'email', label: t('auth.login.form.email') },
            { value: 'sub_account', label: t('auth.login.form.sub_account') },
          ]}
          {...form.getInputProps('kind')}
        />
        {kind === 'email' ? (
          <TextInput
            label={t('auth.login.form.email')}
            placeholder="name@example.com"
            leftSection={<IconMail size={16} />}
            data-testid="login-auth-id"
            {...authIdProps}
          />
        ) : (
          <Later standIn={<TextInput {...subAccountProps} />}>
            <SubAccountField {...subAccountProps} />
          </Later>
        )}
        <PasswordInput
          label={t('auth.login.form.password_label')}
          placeholder={t('auth.login.form.password_placeholder')}
          leftSection={<IconLock size={16} />}
          withAsterisk
          data-testid="login-password"
          {...form.getInputProps('password')}
        />
        <Group justify="space-between">
          <Checkbox
            label={t('auth.login.form.label_remember')}
            data-testid="login-remember"
            {...form.getInputProps('remember', { type: 'checkbox' })}
          />
          <PanelLink onClick={onForgotPassword} testId="to-forget">
            {t('auth.login.form.forget_password')}
          </PanelLink>
        </Group>
        <Button type="submit" fullWidth loading={busy} data-testid="login-submit">
          {t('auth.login.form.btn_submit')}
        </Button>
        <Group justify="center" gap={4}>
          <Text size="sm" c="dimmed">
            {t('auth.login.form.no_account')}
          </Text>
          <PanelLink onClick={onRegister} testId="to-register">
            {t('auth.login.form.back_to_regist')}
          </PanelLink>
        </Group>
      </Stack>
    </form>
  );
}
