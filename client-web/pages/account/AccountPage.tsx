import { Box, Button, Group, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { IconLogout, IconUserOff } from '@tabler/icons-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { deleteAccount, logout } from '../../api/session';
import { clearSession } from '../../api/storage';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';
import { useAllowed } from '../../shell/permissions';
import { useStoredUser } from '../../shell/useStoredUser';
import { DisplayNameDialog } from './DisplayNameDialog';
import { PasswordCard } from './PasswordCard';
import { RelayKeysCard } from './relay-keys/RelayKeysCard';

function shown(value: unknown): string {
  return value === undefined || value === null || value === '' ? '-' : String(value);
}

function InfoItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Box>
      <Text size="sm" c="var(--qv-text-muted)">
        {label}
      </Text>
      {children}
    </Box>
  );
}

function InfoValue({ value, testId }: { value: unknown; testId: string }) {
  return (
    <Text size="sm" fw={500} c="var(--qv-text-primary)" truncate="end" data-testid={testId}>
      {shown(value)}
    </Text>
  );
}

function AccountCard({ onEditName }: { onEditName: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const user = useStoredUser();
  const signOut = async () => {
    await logout();
    navigate('/auth');
  };
  return (
    <div className="qv-card" style={{ padding: 'var(--mantine-spacing-lg)' }}>
      <Group justify="space-between" align="flex-start" mb="lg" wrap="nowrap">
        <div>
          <Text fw={600} size="lg">
            {t('account_setting.account_info')}
          </Text>
          <Text size="sm" c="var(--qv-text-muted)">
            {t('account_setting.account_info_description')}
          </Text>
        </div>
        <Button color="red" variant="light" leftSection={<IconLogout size={16} />} onClick={() => void signOut()}>
          {t('account_setting.logout')}
        </Button>
      </Group>
      <SimpleGrid cols={{ base: 1, sm: 2, md: 3 }} spacing="lg">
        <InfoItem label={t('account_setting.account_id')}>
          <InfoValue value={user?.id} testId="account-id" />
        </InfoItem>
        <InfoItem label={t('account_setting.account')}>
          <InfoValue value={user?.email} testId="account-email" />
        </InfoItem>
        <InfoItem label={t('account_setting.display_name')}>
          <Group gap="xs" wrap="nowrap">
            <InfoValue value={user?.display_name} testId="account-display-name" />
            <Button size="compact-xs" variant="light" onClick={onEditName} data-testid="edit-display-name">
              {t('account_setting.edit')}
            </Button>
          </Group>
        </InfoItem>
        <InfoItem label={t('account_setting.account_type')}>
          <InfoValue
            value={t(user?.user_type === 'sub' ? 'account_setting.sub_account' : 'account_setting.main_account')}
            testId="account-type"
          />
        </InfoItem>
      </SimpleGrid>
    </div>
  );
}

function DangerCard() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await deleteAccount();
      notifySuccess(t('account_setting.delete_account_success'));
      clearSession();
      navigate('/auth');
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setBusy(false);
    }
  };
  const ask = () =>
    openConfirm({
      title: t('account_setting.delete_account_confirm_title'),
      body: (
        <Text size="sm" c="var(--qv-text-secondary)">
          {t('account_setting.delete_account_confirm_text')}
        </Text>
      ),
      confirmLabel: t('account_setting.delete_account_confirm_button'),
      cancelLabel: t('common.cancel'),
      confirmColor: 'red',
      onConfirm: () => void remove(),
    });
  return (
    <div
      className="qv-card"
      style={{ padding: 'var(--mantine-spacing-lg)', borderColor: 'var(--mantine-color-red-2)' }}
    >
      <Group justify="space-between" wrap="nowrap">
        <div>
          <Text fw={600} size="lg" c="red">
            {t('account_setting.delete_account')}
          </Text>
          <Text size="sm" c="var(--qv-text-muted)">
            {t('account_setting.delete_account_description')}
          </Text>
        </div>
        <Button
          color="red"
          variant="light"
          leftSection={<IconUserOff size={16} />}
          loading={busy}
          onClick={ask}
          data-testid="delete-account"
        >
          {t('account_setting.delete_account')}
        </Button>
      </Group>
    </div>
  );
}

export function AccountPage() {
  const { t } = useTranslation();
  const user = useStoredUser();
  const { may } = useAllowed();
  const [editing, setEditing] = useState(false);
  return (
    <Stack className="qv-page" gap="md" maw={1200} mx="auto">
      <div>
        <Title order={1} size="h3">
          {t('account_setting.block_title')}
        </Title>
        <Text size="sm" c="var(--qv-text-muted)">
          {t('account_setting.block_description')}
        </Text>
      </div>
      <AccountCard onEditName={() => setEditing(true)} />
      <PasswordCard />
      <RelayKeysCard />
      {may('delete_account') && <DangerCard />}
      <DisplayNameDialog opened={editing} currentName={user?.display_name ?? ''} onClose={() => setEditing(false)} />
    </Stack>
  );
}
