import { Button, Group, Modal, ScrollArea, Table, Text, Tooltip } from '@mantine/core';
import { IconCheck, IconCopy, IconDownload } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CreatedMember } from '../../../api/team';
import { allMembersCopyText, downloadMemberCsv, memberCopyText } from './credentials';

const COPIED_MS = 1000;

interface CreatedCredentialsDialogProps {
  members: CreatedMember[];
  onClose: () => void;
  onCreateMore: () => void;
}

async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    if (!(await writeClipboard(text))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <Tooltip label={t(copied ? 'team_page.copied_success' : 'team_page.btn_copy')}>
      <Button
        size="compact-sm"
        variant="light"
        color={copied ? 'teal' : 'qvBrand'}
        leftSection={copied ? <IconCheck size={14} /> : <IconCopy size={14} />}
        onClick={() => void copy()}
        data-testid="created-copy"
        data-copied={copied || undefined}
      >
        {t('team_page.btn_copy')}
      </Button>
    </Tooltip>
  );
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
                  <CopyButton text={memberCopyText(member, t)} />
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
