import { ActionIcon, Badge, Button, Group, Select, Table, Text, Tooltip } from '@mantine/core';
import { IconPencil, IconUserOff } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import { ASSIGNABLE_ROLES, type AssignableRole, type MemberRole, type SubUser } from '../../api/team';
import { ClippedText } from '../../shell/ClippedText';
import { groupedNumber, localDateTime } from '../../shell/localTime';
import { useAllowed } from '../../shell/permissions';

// Addresses run to 254 characters and display names to 64, with no space to break at.
const EMAIL_WIDTH = 260;
const DISPLAY_NAME_WIDTH = 180;

const ROLE_COLOURS: Record<MemberRole, string> = { owner: 'grape', admin: 'violet', member: 'cyan' };

interface MemberTableProps {
  rows: SubUser[];
  loading: boolean;
  /** The list could not be loaded: say so rather than that there are no members. */
  failed: boolean;
  showRole?: boolean;
  onToggleStatus?: (record: SubUser) => void;
  onChangeRole?: (record: SubUser, role: AssignableRole) => void;
  onRemove?: (record: SubUser) => void;
  /** Shows the budget column, with a button to set it where the user may. */
  onSetBudget?: (record: SubUser) => void;
  emptyKey?: string;
}

export function RoleBadge({ role }: { role: MemberRole | undefined }) {
  const { t } = useTranslation();
  const shown = role ?? 'member';
  return (
    <Badge variant="light" color={ROLE_COLOURS[shown] ?? 'gray'}>
      {t(`team_page.role_${shown}`)}
    </Badge>
  );
}

function RoleCell({ record, onChangeRole }: { record: SubUser; onChangeRole?: MemberTableProps['onChangeRole'] }) {
  const { t } = useTranslation();
  const { mayOn } = useAllowed();
  if (!onChangeRole || !record.role || record.role === 'owner' || !mayOn('change_roles', record.role)) {
    return <RoleBadge role={record.role} />;
  }
  return (
    <Select
      size="xs"
      w={120}
      allowDeselect={false}
      aria-label={t('team_page.th_role')}
      data={ASSIGNABLE_ROLES.map((role) => ({ value: role, label: t(`team_page.role_${role}`) }))}
      // Stays on the stored role until the list is reloaded.
      value={record.role}
      onChange={(value) => {
        if (value && value !== record.role) onChangeRole(record, value as AssignableRole);
      }}
      data-testid="member-role-select"
    />
  );
}

function BudgetCell({ record, onSetBudget }: { record: SubUser; onSetBudget: (record: SubUser) => void }) {
  const { t } = useTranslation();
  const { mayOn } = useAllowed();
  const budget = record.budget;
  const shown =
    budget?.monthlyTokens === null || budget?.monthlyTokens === undefined || budget.remaining === null
      ? t('budget.none')
      : t('budget.remaining_short', { remaining: groupedNumber(budget.remaining), budget: groupedNumber(budget.monthlyTokens) });
  const settable = record.role !== 'owner' && mayOn('change_members', record.role ?? 'member');
  const label = `${t('budget.btn_set')}: ${record.email}`;
  return (
    <Group gap={4} wrap="nowrap">
      <Text size="sm" data-testid="member-budget">
        {record.role === 'owner' ? '-' : shown}
      </Text>
      {settable && (
        <Tooltip label={t('budget.btn_set')}>
          <ActionIcon variant="subtle" size="sm" onClick={() => onSetBudget(record)} aria-label={label} data-testid="member-budget-set">
            <IconPencil size={14} />
          </ActionIcon>
        </Tooltip>
      )}
    </Group>
  );
}

function StatusButton({ record, onToggle }: { record: SubUser; onToggle: (record: SubUser) => void }) {
  const { t } = useTranslation();
  const active = record.status === 'active';
  const label = t(active ? 'subUsers.btn_disable' : 'subUsers.btn_enable');
  return (
    <Tooltip label={label}>
      <Button
        size="compact-sm"
        variant="light"
        color={active ? 'red' : 'qvBrand'}
        leftSection={<IconUserOff size={14} />}
        onClick={() => onToggle(record)}
        data-testid="member-status-toggle"
      >
        {label}
      </Button>
    </Tooltip>
  );
}

function ActionsCell({ record, onToggleStatus, onRemove }: Pick<MemberTableProps, 'onToggleStatus' | 'onRemove'> & { record: SubUser }) {
  const { t } = useTranslation();
  const { mayOn } = useAllowed();
  if (record.role === 'owner' || !mayOn('change_members', record.role ?? 'member')) return null;
  const removeLabel = t('team_page.btn_remove_member');
  return (
    <Group gap="xs" wrap="nowrap">
      {onToggleStatus && <StatusButton record={record} onToggle={onToggleStatus} />}
      {onRemove && (
        <Tooltip label={removeLabel}>
          <Button size="compact-sm" variant="light" color="red" onClick={() => onRemove(record)} data-testid="member-remove">
            {removeLabel}
          </Button>
        </Tooltip>
      )}
    </Group>
  );
}

function MemberRow({ record, showRole, onSetBudget, ...actions }: Omit<MemberTableProps, 'rows' | 'loading' | 'failed' | 'emptyKey'> & { record: SubUser }) {
  const { t } = useTranslation();
  return (
    <Table.Tr data-testid="member-row" data-email={record.email}>
      <Table.Td>
        <ClippedText text={record.email} maw={EMAIL_WIDTH} fw={500} />
      </Table.Td>
      <Table.Td>{record.display_name ? <ClippedText text={record.display_name} maw={DISPLAY_NAME_WIDTH} /> : '-'}</Table.Td>
      {showRole && (
        <Table.Td>
          <RoleCell record={record} onChangeRole={actions.onChangeRole} />
        </Table.Td>
      )}
      <Table.Td>
        <Badge variant="light" color={record.status === 'active' ? 'cyan' : 'gray'}>
          {t(`subUsers.status_${record.status}`)}
        </Badge>
      </Table.Td>
      {onSetBudget && (
        <Table.Td>
          <BudgetCell record={record} onSetBudget={onSetBudget} />
        </Table.Td>
      )}
      <Table.Td>{localDateTime(record.created_at)}</Table.Td>
      <Table.Td>{localDateTime(record.last_login_at)}</Table.Td>
      <Table.Td>
        <ActionsCell record={record} onToggleStatus={actions.onToggleStatus} onRemove={actions.onRemove} />
      </Table.Td>
    </Table.Tr>
  );
}

/** The member list shared by the sub-users page and the members tab. */
export function MemberTable({ rows, loading, failed, showRole = false, emptyKey = 'subUsers.empty', ...actions }: MemberTableProps) {
  const { t } = useTranslation();
  const columns = [
    'subUsers.th_email',
    'subUsers.th_display_name',
    ...(showRole ? ['team_page.th_role'] : []),
    'subUsers.th_status',
    ...(actions.onSetBudget ? ['budget.th_budget'] : []),
    'subUsers.th_created_at',
    'subUsers.th_last_login',
    'subUsers.th_action',
  ];
  return (
    <Table className="qv-datatable qv-account-table" striped highlightOnHover miw={960} data-testid="member-table">
      <Table.Thead>
        <Table.Tr>
          {columns.map((key) => (
            <Table.Th key={key}>{t(key)}</Table.Th>
          ))}
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((record) => (
          <MemberRow key={record.id} record={record} showRole={showRole} {...actions} />
        ))}
        {rows.length === 0 && (
          <Table.Tr>
            <Table.Td colSpan={columns.length} ta="center" c="dimmed" data-testid="member-table-empty">
              {loading ? '…' : t(failed ? 'common.load_failed' : emptyKey)}
            </Table.Td>
          </Table.Tr>
        )}
      </Table.Tbody>
    </Table>
  );
}
