import { ActionIcon, Button, CloseButton, Group, Menu, Pagination, ScrollArea, Stack, Table, Text, TextInput, Title, Tooltip } from '@mantine/core';
import { IconDotsVertical, IconEdit, IconPlus, IconRefresh, IconSearch, IconTrash } from '@tabler/icons-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { deleteAiAccountGroup, GROUP_PAGE_SIZE, listAiAccountGroups, type AiAccountGroup } from '../../api/aiAccounts';
import { apiErrorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';
import { GroupDialog } from './groups/GroupDialog';
import { localDateTime } from '../../shell/localTime';
import { useViewLoad } from '../../shell/useViewLoad';

const COLUMN_COUNT = 5;

/** The groups of the page shown whose name holds the search text, ignoring case. */
export function filterGroups(rows: AiAccountGroup[], search: string): AiAccountGroup[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return rows;
  return rows.filter((row) => row.name.toLowerCase().includes(needle));
}

const NO_GROUPS = { rows: [] as AiAccountGroup[], total: 0, totalPages: 1 };

/** One page of groups at a time; the pager stays while a page loads. */
function useGroupPages() {
  const { data, settled, failed, loading, load: loadView } = useViewLoad(NO_GROUPS);
  const [page, setPage] = useState(1);
  const load = useCallback(
    (wanted: number) => {
      setPage(wanted);
      return loadView(String(wanted), async () => {
        const answer = await listAiAccountGroups(wanted, GROUP_PAGE_SIZE);
        return { rows: answer.items, total: answer.total, totalPages: answer.totalPages };
      });
    },
    [loadView],
  );
  useEffect(() => {
    void load(1);
  }, [load]);
  return { rows: data.rows, total: settled.total, totalPages: settled.totalPages, page, failed, loading, load };
}

function SearchField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const { t } = useTranslation();
  const clear = value ? (
    <Tooltip label={t('member_groups.clear_search')}>
      <CloseButton size="sm" variant="subtle" aria-label={t('member_groups.clear_search')} onClick={() => onChange('')} />
    </Tooltip>
  ) : null;
  return (
    <TextInput
      w={200}
      leftSection={<IconSearch size={16} />}
      rightSection={clear}
      placeholder={t('member_groups.search_placeholder')}
      value={value}
      onChange={(event) => onChange(event.currentTarget.value)}
      data-testid="group-search"
    />
  );
}

interface GroupRowProps {
  group: AiAccountGroup;
  onEdit: (group: AiAccountGroup) => void;
  onDelete: (group: AiAccountGroup) => void;
}

function GroupRow({ group, onEdit, onDelete }: GroupRowProps) {
  const { t } = useTranslation();
  return (
    <Table.Tr data-testid="group-row">
      <Table.Td fw={500}>{group.name}</Table.Td>
      <Table.Td>{t('team_page.group_account_count', { count: group.accountCount })}</Table.Td>
      <Table.Td>{localDateTime(group.createdAt)}</Table.Td>
      <Table.Td>{localDateTime(group.updatedAt)}</Table.Td>
      <Table.Td>
        <Group gap={6} wrap="nowrap">
          <Button size="compact-sm" variant="light" leftSection={<IconEdit size={14} />} onClick={() => onEdit(group)}>
            {t('member_groups.edit')}
          </Button>
          <Menu position="bottom-end" shadow="md">
            <Menu.Target>
              <Tooltip label={t('member_groups.more')}>
                <ActionIcon variant="subtle" color="gray" aria-label={t('member_groups.more')}>
                  <IconDotsVertical size={16} />
                </ActionIcon>
              </Tooltip>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item color="red" leftSection={<IconTrash size={14} />} onClick={() => onDelete(group)}>
                {t('member_groups.delete')}
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      </Table.Td>
    </Table.Tr>
  );
}

function MessageRow({ text }: { text: string }) {
  return (
    <Table.Tr>
      <Table.Td colSpan={COLUMN_COUNT}>
        <Text size="sm" c="dimmed" ta="center" py="lg" data-testid="group-message">
          {text}
        </Text>
      </Table.Td>
    </Table.Tr>
  );
}

/** Group management: one page of groups at a time, filtered locally by name. */
export function GroupsTab() {
  const { t } = useTranslation();
  const pages = useGroupPages();
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState<{ open: boolean; group: AiAccountGroup | null }>({ open: false, group: null });
  const shown = filterGroups(pages.rows, search);

  const remove = async (group: AiAccountGroup) => {
    try {
      await deleteAiAccountGroup(group.id);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      return;
    }
    notifySuccess(t('member_groups.deleted_success'));
    void pages.load(pages.page);
  };
  const askDelete = (group: AiAccountGroup) =>
    openConfirm({
      title: t('team_page.group_delete_title'),
      body: t('team_page.group_delete_message', { name: group.name }),
      confirmLabel: t('team_page.btn_confirm'),
      cancelLabel: t('team_page.btn_cancel'),
      confirmColor: 'red',
      onConfirm: () => void remove(group),
    });

  let message: string | null = null;
  if (pages.loading && pages.rows.length === 0) message = '…';
  else if (!pages.loading && pages.failed) message = t('common.load_failed');
  else if (!pages.loading && shown.length === 0) message = t(search.trim() ? 'member_groups.search_empty' : 'member_groups.empty_title');

  return (
    <Stack gap="md" data-testid="groups-tab">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <div>
          <Title order={1} size="h4" fw={600}>
            {t('member_groups.tab_title')}
          </Title>
          <Text size="sm" c="var(--qv-text-muted)">
            {t('team_page.groups_subtitle')}
          </Text>
        </div>
        <Group gap="sm" wrap="nowrap">
          <SearchField value={search} onChange={setSearch} />
          <ActionIcon variant="default" size="lg" radius="md" aria-label={t('common.refresh')} onClick={() => void pages.load(pages.page)}>
            <IconRefresh size={16} />
          </ActionIcon>
          <Button
            className="qv-btn-primary"
            leftSection={<IconPlus size={16} />}
            onClick={() => setDialog({ open: true, group: null })}
            data-testid="create-group"
          >
            {t('member_groups.create_group')}
          </Button>
        </Group>
      </Group>
      <ScrollArea type="auto">
        <Table className="qv-datatable qv-account-table" striped highlightOnHover miw={760} verticalSpacing="sm">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('member_groups.column_name')}</Table.Th>
              <Table.Th>{t('team_page.group_th_account_count')}</Table.Th>
              <Table.Th>{t('member_groups.column_created_time')}</Table.Th>
              <Table.Th>{t('member_groups.column_updated_time')}</Table.Th>
              <Table.Th>{t('member_groups.column_actions')}</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shown.map((group) => (
              <GroupRow key={String(group.id)} group={group} onEdit={(g) => setDialog({ open: true, group: g })} onDelete={askDelete} />
            ))}
            {message !== null && <MessageRow text={message} />}
          </Table.Tbody>
        </Table>
      </ScrollArea>
      {pages.total > GROUP_PAGE_SIZE && (
        <Group justify="space-between" data-testid="group-pager">
          <Text size="sm" c="var(--qv-text-secondary)">
            {t('subUsers.pagination_total', { total: pages.total })}
          </Text>
          <Pagination total={pages.totalPages} value={pages.page} onChange={(page) => void pages.load(page)} size="sm" />
        </Group>
      )}
      <GroupDialog
        opened={dialog.open}
        group={dialog.group}
        onClose={() => setDialog((current) => ({ ...current, open: false }))}
        onSaved={() => void pages.load(1)}
      />
    </Stack>
  );
}
