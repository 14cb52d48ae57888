import { Button, Group, Modal, PasswordInput, Stack, TextInput } from '@mantine/core';
import { IconLock, IconMail, IconUser } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../api/errorText';
import { DISPLAY_NAME_MAX } from '../../api/limits';
import { createSubUser } from '../../api/team';
import { translate } from '../../i18n';
import { notifyError, notifySuccess } from '../../shell/notices';
import { registerEmailError, registerPasswordError } from '../auth/validation';

interface CreateSubUserDialogProps {
  opened: boolean;
  onClose: () => void;
  onCreated: () => void;
}

interface Fields {
  email: string;
  displayName: string;
  password: string;
}

type FieldErrors = Partial<Record<'email' | 'password', string>>;

const EMPTY: Fields = { email: '', displayName: '', password: '' };

/** What was typed survives closing the dialog; only a successful creation clears it. */
export function CreateSubUserDialog({ opened, onClose, onCreated }: CreateSubUserDialogProps) {
  const { t } = useTranslation();
  const [fields, setFields] = useState<Fields>(EMPTY);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [saving, setSaving] = useState(false);

  const change = (name: keyof Fields, value: string) => {
    setFields((current) => ({ ...current, [name]: value }));
    setErrors((current) => ({ ...current, [name]: undefined }));
  };

  const submit = async () => {
    const found: FieldErrors = {
      email: registerEmailError(fields.email) ?? undefined,
      password: registerPasswordError(fields.password) ?? undefined,
    };
    setErrors(found);
    if (found.email || found.password) return;
    setSaving(true);
    try {
      await createSubUser({ email: fields.email.trim(), password: fields.password, displayName: fields.displayName.trim() });
      notifySuccess(t('subUsers.create_success'));
      setFields(EMPTY);
      onClose();
      onCreated();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} centered title={t('subUsers.create_title')}>
      <form
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <Stack gap="md">
          <TextInput
            label={t('subUsers.create_email_label')}
            placeholder="name@example.com"
            withAsterisk
            leftSection={<IconMail size={16} />}
            value={fields.email}
            onChange={(e) => change('email', e.currentTarget.value)}
            error={errors.email && t(errors.email)}
            data-autofocus
            data-testid="create-email"
          />
          <TextInput
            label={t('subUsers.create_display_name_label')}
            placeholder={t('subUsers.create_display_name_placeholder')}
            leftSection={<IconUser size={16} />}
            value={fields.displayName}
            onChange={(e) => change('displayName', e.currentTarget.value)}
            maxLength={DISPLAY_NAME_MAX}
            data-testid="create-display-name"
          />
          <PasswordInput
            label={t('subUsers.create_password_label')}
            placeholder={t('new.register.form.password_placeholder')}
            withAsterisk
            leftSection={<IconLock size={16} />}
            value={fields.password}
            onChange={(e) => change('password', e.currentTarget.value)}
            error={errors.password && t(errors.password)}
            data-testid="create-password"
          />
          <Group justify="flex-end" mt="sm">
            <Button variant="default" onClick={onClose}>
              {t('subUsers.confirm_no')}
            </Button>
            <Button type="submit" loading={saving} data-testid="create-submit">
              {t('subUsers.create_submit')}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
