import { ActionIcon, Badge, Button, Group, Skeleton, Stack, Table, Text, Tooltip } from '@mantine/core';
import { IconPlus, IconSettings } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import type { AiAccount } from '../../api/aiAccounts';
import { ClippedText } from '../../shell/ClippedText';
import { localDateTime } from '../../shell/localTime';
import { useAllowed } from '../../shell/permissions';
import { AccessCell, ACCOUNT_WIDTH, ActionCell, AuthorizeCell, NameCell, proxyText, usageScopeText } from './cells';
import type { AssigneeMap, CredentialMap, FilterTab } from './listData';
import type { RowActions } from './rowActions';

const COLUMN_KEYS = [
  'ai.home.th_name',
  'ai.home.th_bound_account',
  'ai.home.th_proxy_info',
  'ai.home.th_usage_scope',
  'ai.home.th_authorization',
  'ai.home.th_oauth_authorization',
  'ai.home.th_last_launched',
];
const COLUMN_COUNT = COLUMN_KEYS.length + 1;
const PLACEHOLDER_ROWS = 3;

interface AccountTableProps {
  items: AiAccount[];
  loading: boolean;
  failed: boolean;
  filter: FilterTab;
  search: string;
  assignees: AssigneeMap;
  credentials: CredentialMap;
  actions: RowActions;
  onEdit: (record: AiAccount) => void;
  /** Opens the account's dialog at its credential; none for whom cannot edit accounts. */
  onAuthorize?: (record: AiAccount) => void;
  onManageAccess: (record: AiAccount) => void;
  onAdd: () => void;
}

function HeaderRow() {
  const { t } = useTranslation();
  return (
    <Table.Tr>
      {COLUMN_KEYS.map((key) => (
        <Table.Th key={key}>{t(key)}</Table.Th>
      ))}
      <Table.Th>
        <Group gap={4} wrap="nowrap">
          {t('ai.home.th_action')}
          <Tooltip label={t('ai.home.custom_columns_title')} openDelay={300}>
            <ActionIcon size="sm" variant="subtle" color="gray" aria-label={t('ai.home.custom_columns_title')}>
              <IconSettings size={14} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Table.Th>
    </Table.Tr>
  );
}

function PlaceholderRows() {
  return Array.from({ length: PLACEHOLDER_ROWS }, (_, row) => (
    <Table.Tr key={row} data-testid="placeholder-row">
      {Array.from({ length: COLUMN_COUNT }, (_, cell) => (
        <Table.Td key={cell}>
          <Skeleton height={16} />
        </Table.Td>
      ))}
    </Table.Tr>
  ));
}

/** An empty list: who may add accounts is invited to; a member learns who assigns them. */
function FirstUseRow({ onAdd }: { onAdd: () => void }) {
  const { t } = useTranslation();
  const manage = useAllowed().may('manage_ai_accounts');
  return (
    <Table.Tr>
      <Table.Td colSpan={COLUMN_COUNT}>
        <Stack align="center" gap="sm" py={48} data-testid="first-use">
          <Text fw={600} size="lg">
            {t(manage ? 'ai.home.empty_local_title' : 'ai.home.empty_member_title')}
          </Text>
          <Text size="sm" c="var(--qv-text-secondary)" maw={420} ta="center">
            {t(manage ? 'ai.home.empty_local_desc' : 'ai.home.empty_member_desc')}
          </Text>
          {manage && (
            <Button className="qv-btn-primary" leftSection={<IconPlus size={16} />} onClick={onAdd} mt="xs">
              {t('ai.home.empty_local_cta')}
            </Button>
          )}
        </Stack>
      </Table.Td>
    </Table.Tr>
  );
}

const FILTER_LABELS: Record<FilterTab, string> = {
  all: 'ai.home.status_all',
  active: 'ai.home.status_active',
  released: 'ai.home.rental_group_released',
};

/** An empty result: a search that found nothing says so; otherwise the view's name and zero. */
function ZeroRow({ filter, search }: { filter: FilterTab; search: string }) {
  const { t } = useTranslation();
  const text = search ? t('ai.home.empty_search_result') : `${t(FILTER_LABELS[filter])} · 0`;
  return (
    <Table.Tr>
      <Table.Td colSpan={COLUMN_COUNT}>
        <Text size="sm" c="dimmed" ta="center" py="lg" data-testid="zero-row">
          {text}
        </Text>
      </Table.Td>
    </Table.Tr>
  );
}

function FailedRow() {
  const { t } = useTranslation();
  return (
    <Table.Tr>
      <Table.Td colSpan={COLUMN_COUNT}>
        <Text size="sm" ta="center" py="lg" data-testid="load-failed">
          {t('common.load_failed')}
        </Text>
      </Table.Td>
    </Table.Tr>
  );
}

function AccountRow({ record, ...props }: Omit<AccountTableProps, 'items' | 'loading' | 'failed' | 'search' | 'onAdd'> & { record: AiAccount }) {
  const { t } = useTranslation();
  const credential = props.credentials.get(String(record.id));
  const { onAuthorize } = props;
  return (
    <Table.Tr data-testid="account-row">
      <Table.Td>
        <NameCell record={record} />
      </Table.Td>
      <Table.Td>{record.account ? <ClippedText text={record.account} maw={ACCOUNT_WIDTH} /> : '-'}</Table.Td>
      <Table.Td style={{ whiteSpace: 'nowrap' }}>{proxyText(record.proxyCheck)}</Table.Td>
      <Table.Td>
        <Badge variant="light" color="cyan">
          {usageScopeText(record.usageScope, t)}
        </Badge>
      </Table.Td>
      <Table.Td>
        <AccessCell names={props.assignees.get(String(record.id))} credential={credential} onManage={() => props.onManageAccess(record)} />
      </Table.Td>
      <Table.Td>
        <AuthorizeCell record={record} credential={credential} onAuthorize={onAuthorize && (() => onAuthorize(record))} />
      </Table.Td>
      <Table.Td data-testid="last-launched">
        {localDateTime(record.lastLaunchedAt)}
      </Table.Td>
      <Table.Td>
        <ActionCell record={record} trashView={props.filter === 'released'} actions={props.actions} onEdit={props.onEdit} />
      </Table.Td>
    </Table.Tr>
  );
}

function Body(props: AccountTableProps) {
  const { items, loading, failed, filter, search } = props;
  if (loading) return items.length === 0 ? <PlaceholderRows /> : null;
  if (failed) return <FailedRow />;
  if (items.length > 0) return items.map((record) => <AccountRow key={String(record.id)} record={record} {...props} />);
  const firstUse = filter === 'all' && search === '';
  return firstUse ? <FirstUseRow onAdd={props.onAdd} /> : <ZeroRow filter={filter} search={search} />;
}

export function AccountTable(props: AccountTableProps) {
  return (
    <Table
      className="qv-datatable qv-account-table"
      striped
      highlightOnHover
      verticalSpacing="sm"
      horizontalSpacing={8}
      fz={13}
      miw={900}
      data-testid="account-table"
    >
      <Table.Thead>
        <HeaderRow />
      </Table.Thead>
      <Table.Tbody>
        <Body {...props} />
      </Table.Tbody>
    </Table>
  );
}
