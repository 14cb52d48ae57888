import { Button, Code, Group, Modal, Stack, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import type { CreatedRelayKey } from '../../../api/relayKeys';
import { CopyButton } from '../../../shell/CopyButton';

/**
 * Shows a new relay key once. The client keeps it nowhere else, so the dialog closes only
 * through its own button, never on Escape or a click beside it.
 */
export function CreatedKeyDialog({ created, onClose }: { created: CreatedRelayKey | null; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal
      opened={created !== null}
      onClose={onClose}
      centered
      size="lg"
      closeOnEscape={false}
      closeOnClickOutside={false}
      withCloseButton={false}
      title={t('account_setting.relay_key_created_title', { name: created?.relayKey.name ?? '' })}
    >
      <Stack gap="md">
        <Text size="sm" fw={500} c="red.9">
          {t('account_setting.relay_key_created_warning')}
        </Text>
        <Group gap="sm" wrap="nowrap" align="center">
          <Code block style={{ flex: 1, wordBreak: 'break-all', whiteSpace: 'pre-wrap' }} data-testid="created-relay-key">
            {created?.key ?? ''}
          </Code>
          <CopyButton text={created?.key ?? ''} testId="relay-key-copy" />
        </Group>
        <Group justify="flex-end">
          <Button className="qv-btn-primary" onClick={onClose} data-testid="relay-key-done">
            {t('account_setting.relay_key_created_done')}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
