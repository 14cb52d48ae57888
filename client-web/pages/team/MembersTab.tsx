import { Box, Button, Group, Stack } from '@mantine/core';
import { IconLink, IconUsersPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../api/errorText';
import { removeSubUser, setSubUserRole, type AssignableRole, type CreatedMember, type SubUser } from '../../api/team';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';
import { BatchCreateDialog } from './batch/BatchCreateDialog';
import { CreatedCredentialsDialog } from './batch/CreatedCredentialsDialog';
import { InviteDialog } from './InviteDialog';
import { MemberBudgetDialog } from './MemberBudgetDialog';
import { MemberTable } from './MemberTable';
import { Pager } from './Pager';
import { useStatusToggle } from './statusToggle';
import { PageHeading } from './SubUsersPage';
import { useMemberList } from './useMemberList';

/** Runs a confirmed change, then reloads the current page; a failure leaves the rows as they are. */
function runThenReload(change: Promise<void>, successKey: string, reload: () => void) {
  change.then(
    () => {
      notifySuccess(translate(successKey));
      reload();
    },
    (error: unknown) => notifyError(apiErrorText(error, translate)),
  );
}

export function MembersTab() {
  const { t } = useTranslation();
  const list = useMemberList();
  const [batchOpen, setBatchOpen] = useState(false);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [created, setCreated] = useState<CreatedMember[]>([]);
  const [budgetMember, setBudgetMember] = useState<SubUser | null>(null);
  const reloadCurrent = () => void list.load(list.page);
  const toggleStatus = useStatusToggle(reloadCurrent);

  const changeRole = (record: SubUser, role: AssignableRole) =>
    openConfirm({
      title: t('team_page.role_change_confirm_title'),
      body: t('team_page.role_change_confirm_message', { email: record.email, role: t(`team_page.role_${role}`) }),
      confirmLabel: t('team_page.btn_confirm'),
      cancelLabel: t('team_page.btn_cancel'),
      onConfirm: () => runThenReload(setSubUserRole(record.id, role), 'team_page.notif_role_changed', reloadCurrent),
    });

  const remove = (record: SubUser) =>
    openConfirm({
      title: t('team_page.remove_confirm_title'),
      body: t('team_page.remove_confirm_message', { email: record.email }),
      confirmLabel: t('team_page.btn_remove_confirm'),
      cancelLabel: t('subUsers.confirm_no'),
      confirmColor: 'red',
      onConfirm: () => runThenReload(removeSubUser(record.id), 'team_page.notif_member_removed', reloadCurrent),
    });

  return (
    <Stack gap="md">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <PageHeading titleKey="team_page.tab_members" subtitleKey="team_page.members_subtitle" />
        <Group gap="sm" wrap="nowrap">
          <Button leftSection={<IconUsersPlus size={16} />} onClick={() => setBatchOpen(true)} data-testid="members-batch">
            {t('team_page.btn_batch_create')}
          </Button>
          <Button variant="light" leftSection={<IconLink size={16} />} onClick={() => setInviteOpen(true)} data-testid="members-invite">
            {t('team_page.btn_invite_manage')}
          </Button>
        </Group>
      </Group>
      <Box style={{ overflowX: 'auto' }}>
        <MemberTable
          rows={list.rows}
          loading={list.loading}
          failed={list.failed}
          showRole
          onToggleStatus={toggleStatus}
          onChangeRole={changeRole}
          onRemove={remove}
          onSetBudget={setBudgetMember}
          emptyKey="team_page.empty_title"
        />
      </Box>
      <Pager total={list.total} totalPages={list.totalPages} page={list.page} onPage={(page) => void list.load(page)} />
      <BatchCreateDialog
        opened={batchOpen}
        onClose={() => setBatchOpen(false)}
        onCreated={(members) => {
          setBatchOpen(false);
          setCreated(members);
          void list.load(1);
        }}
      />
      <CreatedCredentialsDialog
        members={created}
        onClose={() => setCreated([])}
        onCreateMore={() => {
          setCreated([]);
          setBatchOpen(true);
        }}
      />
      <MemberBudgetDialog member={budgetMember} onClose={() => setBudgetMember(null)} onSaved={reloadCurrent} />
      <InviteDialog opened={inviteOpen} onClose={() => setInviteOpen(false)} onInvitesChanged={reloadCurrent} />
    </Stack>
  );
}
