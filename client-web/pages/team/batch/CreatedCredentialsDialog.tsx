import { Button, Group, Modal, ScrollArea, Table, Text } from '@mantine/core';
import { IconDownload } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import type { CreatedMember } from '../../../api/team';
import { CopyButton, writeClipboard } from '../../../shell/CopyButton';
import { allMembersCopyText, downloadMemberCsv, memberCopyText } from './credentials';

interface CreatedCredentialsDialogProps {
  members: CreatedMember[];
  onClose: () => void;
  onCreateMore: () => void;
}

/**
 * Shows the initial passwords once; they are gone from the client when it closes, so it closes
 * only through its own buttons, never on Escape or a click beside it.
 */
export function CreatedCredentialsDialog({ members, onClose, onCreateMore }: CreatedCredentialsDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal
      opened={members.length > 0}
      onClose={onClose}
      centered
      size="xl"
      closeOnEscape={false}
      closeOnClickOutside={false}
      withCloseButton={false}
      title={t('team_page.created_batch_title')}
    >
      <Text size="sm" c="orange.8" mb="md">
        {t('team_page.created_password_warning')}
      </Text>
      <ScrollArea type="auto">
        <Table className="qv-datatable" striped miw={520} data-testid="created-table">
          <Table.Thead style={{ whiteSpace: 'nowrap' }}>
            <Table.Tr>
              <Table.Th>{t('team_page.created_col_login')}</Table.Th>
              <Table.Th>{t('subUsers.th_display_name')}</Table.Th>
              <Table.Th>{t('team_page.created_col_password')}</Table.Th>
              <Table.Th>{t('team_page.th_role')}</Table.Th>
              <Table.Th>{t('team_page.created_col_action')}</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {members.map((member, index) => (
              <Table.Tr key={`${member.email}-${index}`} data-testid="created-row">
                <Table.Td>{member.email}</Table.Td>
                <Table.Td>{member.display_name || '-'}</Table.Td>
                <Table.Td ff="monospace">{member.password}</Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>{t(`team_page.role_${member.role ?? 'member'}`)}</Table.Td>
                <Table.Td style={{ whiteSpace: 'nowrap' }}>
                  <CopyButton text={memberCopyText(member, t)} testId="created-copy" />
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </ScrollArea>
      <Group justify="space-between" mt="lg" gap="xs">
        <Group gap="xs">
          <Button
            size="compact-sm"
            variant="light"
            onClick={() => void writeClipboard(allMembersCopyText(members, t))}
            data-testid="created-copy-all"
          >
            {t('team_page.created_copy_all')}
          </Button>
          <Button
            size="compact-sm"
            variant="light"
            leftSection={<IconDownload size={14} />}
            onClick={() => downloadMemberCsv(members, t('team_page.created_csv_filename'))}
            data-testid="created-download"
          >
            {t('team_page.created_download_csv')}
          </Button>
        </Group>
        <Group gap="xs">
          <Button variant="default" onClick={onCreateMore} data-testid="created-continue">
            {t('team_page.created_continue')}
          </Button>
          <Button onClick={onClose} data-testid="created-back">
            {t('team_page.created_back')}
          </Button>
        </Group>
      </Group>
    </Modal>
  );
}
