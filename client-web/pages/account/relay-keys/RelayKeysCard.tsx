import { Button, Group, Skeleton, Table, Text, TextInput } from '@mantine/core';
import { IconPlus } from '@tabler/icons-react';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { RELAY_KEY_LIMIT, RELAY_KEY_NAME_MAX_LENGTH, type RelayKey } from '../../../api/relayKeys';
import { translate } from '../../../i18n';
import { ClippedText } from '../../../shell/ClippedText';
import { openConfirm } from '../../../shell/dialogs';
import { localDateTime } from '../../../shell/localTime';
import { useBusyAction } from '../../../shell/useBusyAction';
import { CreatedKeyDialog } from './CreatedKeyDialog';
import { useRelayKeys, type RelayKeys } from './useRelayKeys';

const NAME_WIDTH = 240;

function CreateForm({ relay }: { relay: RelayKeys }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [creating, runCreate] = useBusyAction();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) {
      setError(t('account_setting.relay_key_name_required'));
      return;
    }
    runCreate(async () => {
      if (await relay.create(trimmed)) setName('');
    });
  };
  return (
    <form onSubmit={submit} noValidate data-testid="relay-key-form">
      <Group align="flex-start" gap="sm" maw={520}>
        <TextInput
          style={{ flex: 1 }}
          aria-label={t('account_setting.relay_key_name')}
          placeholder={t('account_setting.relay_key_name_placeholder')}
          maxLength={RELAY_KEY_NAME_MAX_LENGTH}
          value={name}
          error={error}
          onChange={(event) => {
            setName(event.currentTarget.value);
            setError(null);
          }}
          data-testid="relay-key-name"
        />
        <Button
          type="submit"
          className="qv-btn-primary"
          leftSection={<IconPlus size={16} />}
          loading={creating}
          disabled={relay.keys.length >= RELAY_KEY_LIMIT}
          data-testid="relay-key-create"
        >
          {t('account_setting.relay_key_create')}
        </Button>
      </Group>
    </form>
  );
}

function RevokeButton({ relayKey, onRevoke }: { relayKey: RelayKey; onRevoke: (key: RelayKey) => Promise<void> }) {
  const { t } = useTranslation();
  const [revoking, runRevoke] = useBusyAction();
  const ask = () =>
    openConfirm({
      title: translate('account_setting.relay_key_revoke_confirm_title'),
      body: translate('account_setting.relay_key_revoke_confirm_message', { name: relayKey.name }),
      confirmLabel: translate('account_setting.relay_key_revoke'),
      cancelLabel: translate('common.cancel'),
      confirmColor: 'red',
      onConfirm: () => runRevoke(() => onRevoke(relayKey)),
    });
  return (
    <Button size="compact-sm" variant="light" color="red" loading={revoking} onClick={ask} data-testid="relay-key-revoke">
      {t('account_setting.relay_key_revoke')}
    </Button>
  );
}

function KeyTable({ relay }: { relay: RelayKeys }) {
  const { t } = useTranslation();
  if (relay.loading && relay.keys.length === 0) return <Skeleton height={24} />;
  if (relay.failed) return <Text size="sm">{t('common.load_failed')}</Text>;
  if (relay.keys.length === 0) {
    return (
      <Text size="sm" c="dimmed" data-testid="relay-keys-empty">
        {t('account_setting.relay_keys_empty')}
      </Text>
    );
  }
  return (
    <Table className="qv-datatable" striped verticalSpacing="xs" data-testid="relay-key-table">
      <Table.Thead>
        <Table.Tr>
          <Table.Th>{t('account_setting.relay_key_name')}</Table.Th>
          <Table.Th>{t('account_setting.relay_key_created_at')}</Table.Th>
          <Table.Th>{t('account_setting.relay_key_last_used')}</Table.Th>
          <Table.Th>{t('account_setting.relay_key_action')}</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {relay.keys.map((key) => (
          <Table.Tr key={String(key.id)} data-testid="relay-key-row">
            <Table.Td>
              <ClippedText text={key.name} maw={NAME_WIDTH} fw={500} />
            </Table.Td>
            <Table.Td>{localDateTime(key.createdAt)}</Table.Td>
            <Table.Td>{key.lastUsedAt ? localDateTime(key.lastUsedAt) : t('account_setting.relay_key_never_used')}</Table.Td>
            <Table.Td>
              <RevokeButton relayKey={key} onRevoke={relay.revoke} />
            </Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

/** The user's personal keys for the relay: made here, shown once, revoked here. */
export function RelayKeysCard() {
  const { t } = useTranslation();
  const relay = useRelayKeys();
  return (
    <div className="qv-card" style={{ padding: 'var(--mantine-spacing-lg)' }} data-testid="relay-keys-card">
      <Group justify="space-between" align="flex-start" mb="md" wrap="nowrap">
        <div>
          <Text fw={600} size="lg" component="h2" m={0}>
            {t('account_setting.relay_keys_title')}
          </Text>
          <Text size="sm" c="var(--qv-text-muted)">
            {t('account_setting.relay_keys_description')}
          </Text>
        </div>
        <Text size="sm" c="var(--qv-text-secondary)" style={{ whiteSpace: 'nowrap' }} data-testid="relay-key-count">
          {t('account_setting.relay_keys_count', { count: relay.keys.length, limit: RELAY_KEY_LIMIT })}
        </Text>
      </Group>
      <CreateForm relay={relay} />
      <div style={{ marginTop: 'var(--mantine-spacing-md)' }}>
        <KeyTable relay={relay} />
      </div>
      <CreatedKeyDialog created={relay.created} onClose={relay.forgetCreated} />
    </div>
  );
}
