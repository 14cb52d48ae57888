import { Stack, Text } from '@mantine/core';
import { IconHeadset } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import { PanelLink } from './PanelLink';

export function ForgetPanel({ onLogin, onRegister }: { onLogin: () => void; onRegister: () => void }) {
  const { t } = useTranslation();
  return (
    <Stack align="center" gap="sm" ta="center" py="md">
      <IconHeadset size={48} stroke={1.5} color="var(--qv-primary)" />
      <Text fw={500}>{t('new.forget.contact_support')}</Text>
      <Text size="sm" c="dimmed" maw={320}>
        {t('new.forget.support_hint')}
      </Text>
      <PanelLink onClick={onLogin}>{t('new.forget.form.back_to_login')}</PanelLink>
      <PanelLink onClick={onRegister}>{t('new.forget.no_account_register')}</PanelLink>
    </Stack>
  );
}
