import { Badge, Group, Modal, ScrollArea, Skeleton, Stack, Switch, Table, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import type { AiAccount, UserAiAccountBind } from '../../../api/aiAccounts';
import { ClippedText } from '../../../shell/ClippedText';
import { useAllowed } from '../../../shell/permissions';
import { useBusyAction } from '../../../shell/useBusyAction';
import { Pager } from '../../team/Pager';
import { RoleBadge } from '../../team/MemberTable';
import type { AccessRow } from './accessData';
import { useAccountAccess } from './useAccountAccess';

const EMAIL_WIDTH = 320;

interface AccessDialogProps {
  opened: boolean;
  /** The account whose access is shown; kept while the dialog closes, so its title stays. */
  account: AiAccount | null;
  onClose: () => void;
  /** A grant or revocation went through (or was refused): the list's assignees follow. */
  onChanged: () => void;
}

function MemberCell({ row }: { row: AccessRow }) {
  const { t } = useTranslation();
  return (
    <Stack gap={0}>
      <ClippedText text={row.member.display_name || row.member.email} maw={EMAIL_WIDTH} fw={500} />
      {row.member.display_name && (
        <Text size="xs" c="var(--qv-text-muted)" truncate="end" maw={EMAIL_WIDTH}>
          {row.member.email}
        </Text>
      )}
      {row.member.status === 'disabled' && (
        <Badge size="xs" variant="light" color="gray" mt={2}>
          {t('subUsers.status_disabled')}
        </Badge>
      )}
    </Stack>
  );
}

function AccessSwitch({ row, onToggle }: { row: AccessRow; onToggle: (row: AccessRow) => Promise<void> }) {
  const { t } = useTranslation();
  const [busy, run] = useBusyAction();
  if (row.byRole && !row.bind) {
    return (
      <Text size="xs" c="var(--qv-text-secondary)" data-testid="access-by-role">
        {t('ai.home.access_by_role')}
      </Text>
    );
  }
  return (
    <Switch
      checked={Boolean(row.bind)}
      disabled={busy}
      onChange={() => run(() => onToggle(row))}
      aria-label={t('ai.home.access_switch_label', { email: row.member.email })}
      data-testid="access-switch"
    />
  );
}

function ManageTable({ rows, onToggle }: { rows: AccessRow[]; onToggle: (row: AccessRow) => Promise<void> }) {
  const { t } = useTranslation();
  return (
    <Table className="qv-datatable" striped verticalSpacing="xs" data-testid="access-table">
      <Table.Thead>
        <Table.Tr>
          <Table.Th>{t('ai.home.access_th_member')}</Table.Th>
          <Table.Th>{t('team_page.th_role')}</Table.Th>
          <Table.Th>{t('ai.home.access_th_access')}</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((row) => (
          <Table.Tr key={String(row.member.id)} data-testid="access-row" data-granted={Boolean(row.bind) || undefined}>
            <Table.Td>
              <MemberCell row={row} />
            </Table.Td>
            <Table.Td>
              <RoleBadge role={row.member.role} />
            </Table.Td>
            <Table.Td>
              <AccessSwitch row={row} onToggle={onToggle} />
            </Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

function SharingList({ binds }: { binds: UserAiAccountBind[] }) {
  const { t } = useTranslation();
  if (binds.length === 0) {
    return (
      <Text size="sm" c="dimmed" ta="center" py="md">
        {t('ai.home.access_none')}
      </Text>
    );
  }
  return (
    <Stack gap={6} component="ul" m={0} p={0} style={{ listStyle: 'none' }} data-testid="sharing-list">
      {binds.map((bind) => (
        <Text component="li" size="sm" key={String(bind.id ?? bind.userEmail)} data-testid="sharing-member">
          {bind.userEmail ?? '?'}
        </Text>
      ))}
    </Stack>
  );
}

function LoadingRows() {
  return (
    <Stack gap="xs">
      {[0, 1, 2].map((row) => (
        <Skeleton key={row} height={20} />
      ))}
    </Stack>
  );
}

/** Who may use one AI account: managers grant and revoke it member by member, members see who shares it. */
export function AccessDialog({ opened, account, onClose, onChanged }: AccessDialogProps) {
  const { t } = useTranslation();
  const manage = useAllowed().may('manage_ai_accounts');
  const access = useAccountAccess(opened ? account : null, manage, onChanged);
  const nothingYet = access.loading && access.rows.length === 0 && access.binds.length === 0;
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      centered
      radius="md"
      size="lg"
      title={
        <Text fw={600} size="lg" component="span">
          {t('ai.home.access_title', { name: account?.name ?? '' })}
        </Text>
      }
    >
      <Stack gap="md" data-testid="access-dialog">
        <Text size="sm" c="var(--qv-text-muted)" mt={-12}>
          {t(manage ? 'ai.home.access_subtitle_manage' : 'ai.home.access_subtitle_view')}
        </Text>
        {nothingYet ? (
          <LoadingRows />
        ) : access.failed ? (
          <Text size="sm" ta="center" py="md" data-testid="access-failed">
            {t('common.load_failed')}
          </Text>
        ) : manage ? (
          <>
            <ScrollArea.Autosize mah={420} type="auto">
              <ManageTable rows={access.rows} onToggle={access.toggle} />
            </ScrollArea.Autosize>
            <Pager
              total={access.members.total}
              totalPages={access.members.totalPages}
              page={access.members.page}
              onPage={access.loadPage}
            />
          </>
        ) : (
          <SharingList binds={access.binds} />
        )}
        <Group justify="flex-end">
          <Text size="xs" c="var(--qv-text-muted)">
            {t('ai.home.team_share_assigned', { count: access.binds.length })}
          </Text>
        </Group>
      </Stack>
    </Modal>
  );
}
