import { ActionIcon, Button, Group, Menu, Pagination, ScrollArea, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconChevronDown, IconFileImport, IconPlus, IconRefresh, IconSearch } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AI_ACCOUNT_PAGE_SIZE, LOCAL_ACCOUNT_CAPACITY, type AiAccount } from '../../api/aiAccounts';
import { CountTabs } from '../../shell/CountTabs';
import { LineTabs } from '../../shell/LineTabs';
import { useAllowed } from '../../shell/permissions';
import { useStoredUser } from '../../shell/useStoredUser';
import { AccountTable } from './AccountTable';
import { AccessDialog } from './access/AccessDialog';
import { AiAccountDialog } from './AiAccountDialog';
import { ChatGptPicture } from './cells';
import { LaunchPanel } from './launch/LaunchPanel';
import type { AccountCounts, FilterTab, SourceTab } from './listData';
import { notifyComingSoon, rowActions } from './rowActions';
import { useAccountList } from './useAccountList';

const SOURCE_TABS_ID = 'account-source';

interface HeaderStripProps {
  source: SourceTab;
  onSource: (source: SourceTab) => void;
  filter: FilterTab;
  onFilter: (filter: FilterTab) => void;
  counts: AccountCounts;
}

function HeaderStrip({ source, onSource, filter, onFilter, counts }: HeaderStripProps) {
  const { t } = useTranslation();
  return (
    <div className="qv-account-source-tabs" style={{ borderBottom: '1px solid var(--qv-border-light)' }}>
      <Group justify="space-between" align="flex-end" wrap="nowrap" h="100%" mih={56}>
        <LineTabs
          idPrefix={SOURCE_TABS_ID}
          tabs={[
            { key: 'local', label: t('ai.home.tab_local_accounts') },
            { key: 'rental', label: t('ai.home.tab_rental_accounts') },
          ]}
          active={source}
          onChange={onSource}
        />
        <Button size="xs" variant="subtle" mb={10}>
          {t('ai.home.btn_user_guide')}
        </Button>
      </Group>
      <div className="qv-account-status-tabs" data-testid="filter-tabs">
        <CountTabs
          active={filter}
          onChange={(key) => onFilter(key as FilterTab)}
          tabs={[
            { key: 'all', label: t('ai.home.status_all'), count: counts.all },
            { key: 'active', label: t('ai.home.status_active'), count: counts.active },
            { key: 'released', label: t('ai.home.rental_group_released'), count: counts.released },
          ]}
        />
      </div>
    </div>
  );
}

function RentalPanel() {
  const { t } = useTranslation();
  return (
    <Stack align="center" justify="center" gap="md" py={80} style={{ flex: 1 }} data-testid="rental-panel">
      <Title order={2} size="h3" ta="center">
        {t('ai.home.empty_rental_main_title')}
      </Title>
      <Text size="sm" c="var(--qv-text-secondary)" maw={480} ta="center" style={{ whiteSpace: 'pre-line' }}>
        {t('ai.home.empty_rental_main_desc')}
      </Text>
      <Button className="qv-btn-primary" onClick={notifyComingSoon}>
        {t('ai.home.empty_rental_main_action')}
      </Button>
    </Stack>
  );
}

function ImportMenu() {
  const { t } = useTranslation();
  return (
    <Menu width={200} position="bottom-start" shadow="md">
      <Menu.Target>
        <Button className="qv-btn-primary" leftSection={<IconFileImport size={16} />} rightSection={<IconChevronDown size={14} />}>
          {t('ai.home.btn_import_local_account')}
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item leftSection={<ChatGptPicture size={16} />} onClick={notifyComingSoon}>
          ChatGPT
        </Menu.Item>
        <Menu.Item onClick={notifyComingSoon}>Claude</Menu.Item>
        <Menu.Item onClick={notifyComingSoon}>WorkBuddy</Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

/** The team's room for accounts: for whom may add them, not for a member shown its own. */
function CapacityIndicator({ count, onAdd }: { count: number; onAdd: () => void }) {
  const { t } = useTranslation();
  return (
    <Group gap={6} className="qv-local-capacity" wrap="nowrap">
      <span className="qv-local-capacity-count" data-testid="capacity">
        <span>{t('ai.home.tab_local_accounts')}</span>
        <span className="qv-local-capacity-count-value">{count}</span>
        <span>/</span>
        <span>{LOCAL_ACCOUNT_CAPACITY}</span>
      </span>
      <ActionIcon size="sm" radius="xl" variant="light" aria-label={t('ai.home.aria_add_account')} onClick={onAdd}>
        <IconPlus size={14} />
      </ActionIcon>
    </Group>
  );
}

interface DialogState {
  open: boolean;
  record: AiAccount | null;
  /** Opened from the authorize button: the credential is what the user came for. */
  atCredential: boolean;
}

export function AiAccountListPage() {
  const { t } = useTranslation();
  const list = useAccountList();
  // Adding and importing are changes to the team's AI accounts; a member only launches its own.
  const manage = useAllowed().may('manage_ai_accounts');
  const [source, setSource] = useState<SourceTab>('local');
  const [dialog, setDialog] = useState<DialogState>({ open: false, record: null, atCredential: false });
  const [access, setAccess] = useState<{ open: boolean; record: AiAccount | null }>({ open: false, record: null });
  const [launched, setLaunched] = useState<{ open: boolean; record: AiAccount | null }>({ open: false, record: null });
  const userId = useStoredUser()?.id;
  const actions = rowActions(
    () => void list.reloadCurrent(),
    (record) => setLaunched({ open: true, record }),
  );
  const openAdd = () => setDialog({ open: true, record: null, atCredential: false });
  const openEdit = (record: AiAccount) => setDialog({ open: true, record, atCredential: false });
  const openCredential = (record: AiAccount) => setDialog({ open: true, record, atCredential: true });

  return (
    <div className="qv-page qv-fill-page">
      <h1 className="qv-visually-hidden">{t('layout.sidebar.ai_account')}</h1>
      <HeaderStrip source={source} onSource={setSource} filter={list.filter} onFilter={list.setFilter} counts={list.counts} />
      <div
        className="qv-account-source-panel"
        role="tabpanel"
        id={`${SOURCE_TABS_ID}-panel`}
        aria-labelledby={`${SOURCE_TABS_ID}-tab-${source}`}
      >
        {source === 'rental' ? (
          <RentalPanel />
        ) : (
          <>
            <Group justify="space-between" py="md" gap="sm" wrap="wrap" data-testid="account-toolbar">
              <Group gap="sm" wrap="wrap">
                {manage && <ImportMenu />}
                {manage && (
                  <Button className="qv-btn-primary" leftSection={<IconPlus size={16} />} onClick={openAdd} data-testid="add-account">
                    {t('ai.home.btn_add_own_account')}
                  </Button>
                )}
                {manage && <CapacityIndicator count={list.counts.all} onAdd={openAdd} />}
              </Group>
              <Group gap="sm" wrap="nowrap">
                <TextInput
                  w={200}
                  leftSection={<IconSearch size={16} />}
                  placeholder={t('ai.home.search_placeholder')}
                  value={list.keyword}
                  onChange={(event) => list.setKeyword(event.currentTarget.value)}
                  data-testid="account-search"
                />
                <ActionIcon variant="default" size="lg" radius="md" aria-label={t('common.refresh')} onClick={() => void list.reloadCurrent()}>
                  <IconRefresh size={16} />
                </ActionIcon>
              </Group>
            </Group>
            <ScrollArea className="qv-account-list-scroll" type="auto">
              <AccountTable
                items={list.items}
                loading={list.loading}
                failed={list.failed}
                filter={list.filter}
                search={list.search}
                assignees={list.assignees}
                credentials={list.credentials}
                actions={actions}
                onEdit={openEdit}
                onAuthorize={manage ? openCredential : undefined}
                onManageAccess={(record) => setAccess({ open: true, record })}
                onAdd={openAdd}
              />
            </ScrollArea>
            {list.total > AI_ACCOUNT_PAGE_SIZE && (
              <Group justify="space-between" pt="md" data-testid="pager">
                <Text size="sm" c="var(--qv-text-secondary)">
                  {t('ai.home.pagination_total', { total: list.total })}
                </Text>
                <Pagination total={list.totalPages} value={list.page} onChange={(page) => void list.load(page)} size="sm" />
              </Group>
            )}
          </>
        )}
      </div>
      <AiAccountDialog
        opened={dialog.open}
        record={dialog.record}
        atCredential={dialog.atCredential}
        onClose={() => setDialog((current) => ({ ...current, open: false }))}
        onSaved={() => void list.load(1)}
        onCredentialChanged={() => void list.reloadCurrent()}
        onBudgetChanged={() => void list.reloadCurrent()}
      />
      <AccessDialog
        opened={access.open}
        account={access.record}
        onClose={() => setAccess((current) => ({ ...current, open: false }))}
        onChanged={list.refreshAssignees}
      />
      <LaunchPanel
        opened={launched.open}
        account={launched.record}
        userId={userId === undefined ? undefined : String(userId)}
        onClose={() => setLaunched((current) => ({ ...current, open: false }))}
      />
    </div>
  );
}
