import { Badge, Box, Button, Group, Modal, ScrollArea, Select, Stack, Table, Text, TextInput, Tooltip } from '@mantine/core';
import { IconCheck, IconCopy, IconLinkPlus, IconTrash } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SERVED_BY_SERVICE } from '../../api/config';
import { apiErrorText } from '../../api/errorText';
import { createTeamInvite, invitationLink, listTeamInvites, revokeTeamInvite, type TeamInvite } from '../../api/invitations';
import { ASSIGNABLE_ROLES, type AssignableRole } from '../../api/team';
import { translate } from '../../i18n';
import { openConfirm } from '../../shell/dialogs';
import { notifyError, notifySuccess } from '../../shell/notices';
import { localDateTime } from '../../shell/localTime';
import { useAllowed } from '../../shell/permissions';
import { useViewLoad } from '../../shell/useViewLoad';

const COPY_MARK_MS = 2000;
const STATUS_COLOURS: Record<string, string> = { active: 'cyan', used: 'gray', revoked: 'red', expired: 'orange' };

type CopyTarget = 'url' | 'code';

interface InviteDialogProps {
  opened: boolean;
  onClose: () => void;
  onInvitesChanged: () => void;
}

function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const colour = STATUS_COLOURS[status];
  // A status the client does not know is shown as the service wrote it.
  return (
    <Badge variant="light" color={colour ?? 'gray'}>
      {colour ? t(`team_page.invite_status_${status}`) : status}
    </Badge>
  );
}

function useCopyMark() {
  const { t } = useTranslation();
  const [last, setLast] = useState<CopyTarget>();
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (target: CopyTarget, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      notifyError(t('apiErrors.generic'));
      return;
    }
    setLast(target);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setLast(undefined), COPY_MARK_MS);
    notifySuccess(t('team_page.copied_success'));
  };
  return { last, copy };
}

function CopyButton({ marked, onCopy, testId }: { marked: boolean; onCopy: () => void; testId: string }) {
  const { t } = useTranslation();
  return (
    <Button
      size="compact-sm"
      variant="light"
      leftSection={marked ? <IconCheck size={14} /> : <IconCopy size={14} />}
      onClick={onCopy}
      data-testid={testId}
      data-copied={marked || undefined}
    >
      {t('team_page.btn_copy')}
    </Button>
  );
}

function CreatedPanel({ invite }: { invite: TeamInvite }) {
  const { t } = useTranslation();
  const { last, copy } = useCopyMark();
  const link = invitationLink(invite.invite_url ?? '', SERVED_BY_SERVICE, window.location);
  const url = link.url;
  const code = invite.short_code ?? '';
  return (
    <Box
      p="md"
      style={{ border: '1px solid var(--qv-primary-light)', background: 'var(--qv-primary-soft)', borderRadius: 12 }}
      data-testid="invite-created"
    >
      <Text fw={600} mb="sm">
        {t('team_page.invite_created_title')}
      </Text>
      <Group gap="sm" wrap="nowrap" mb="sm">
        <TextInput readOnly value={url} style={{ flex: 1 }} styles={{ input: { fontSize: 12 } }} data-testid="invite-url" />
        <CopyButton marked={last === 'url'} onCopy={() => void copy('url', url)} testId="invite-copy-url" />
      </Group>
      {link.fromService && url && (
        <Text size="xs" c="var(--qv-text-secondary)" mt={-4} mb="sm" data-testid="invite-link-note">
          {t('team_page.invite_link_service_address')}
        </Text>
      )}
      <Group gap="sm" align="flex-end" wrap="nowrap">
        <TextInput readOnly w={220} label={t('team_page.invite_short_code')} value={code} data-testid="invite-code" />
        <CopyButton marked={last === 'code'} onCopy={() => void copy('code', code)} testId="invite-copy-code" />
        <Text size="xs" c="dimmed" pb={8}>
          {t('team_page.invite_expires_at', { time: localDateTime(invite.expires_at) })}
        </Text>
      </Group>
    </Box>
  );
}

function InviteRow({ invite, onRevoke }: { invite: TeamInvite; onRevoke: (invite: TeamInvite) => void }) {
  const { t } = useTranslation();
  const label = t('team_page.invite_revoke');
  return (
    <Table.Tr data-testid="invite-row" data-code={invite.short_code ?? ''}>
      <Table.Td ff={invite.short_code ? 'monospace' : undefined} c={invite.short_code ? undefined : 'dimmed'}>
        {invite.short_code ?? t('team_page.invite_code_owner_only')}
      </Table.Td>
      <Table.Td>{t(`team_page.role_${invite.role}`)}</Table.Td>
      <Table.Td>
        <StatusBadge status={invite.status} />
      </Table.Td>
      <Table.Td>{localDateTime(invite.expires_at)}</Table.Td>
      <Table.Td>{localDateTime(invite.used_at)}</Table.Td>
      <Table.Td>
        {invite.status === 'active' && (
          <Tooltip label={label}>
            <Button
              size="compact-sm"
              variant="light"
              color="red"
              leftSection={<IconTrash size={14} />}
              onClick={() => onRevoke(invite)}
              data-testid="invite-revoke"
            >
              {label}
            </Button>
          </Tooltip>
        )}
      </Table.Td>
    </Table.Tr>
  );
}

interface InviteTableProps {
  invites: TeamInvite[];
  loading: boolean;
  failed: boolean;
  onRevoke: (invite: TeamInvite) => void;
}

function InviteTable({ invites, loading, failed, onRevoke }: InviteTableProps) {
  const { t } = useTranslation();
  const columns = ['team_page.invite_th_code', 'team_page.th_role', 'subUsers.th_status', 'team_page.invite_th_expires', 'team_page.invite_th_used_at', 'subUsers.th_action'];
  return (
    <ScrollArea type="auto">
      {/* A row on one line: the short dates and labels fit the dialog unbroken. */}
      <Table className="qv-datatable" striped highlightOnHover miw={640} style={{ whiteSpace: 'nowrap' }}>
        <Table.Thead>
          <Table.Tr>
            {columns.map((key) => (
              <Table.Th key={key}>{t(key)}</Table.Th>
            ))}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {invites.map((invite) => (
            <InviteRow key={invite.id} invite={invite} onRevoke={onRevoke} />
          ))}
          {invites.length === 0 && (
            <Table.Tr>
              <Table.Td colSpan={columns.length} ta="center" c="dimmed" data-testid="invite-empty">
                {loading ? '…' : t(failed ? 'common.load_failed' : 'team_page.invite_empty')}
              </Table.Td>
            </Table.Tr>
          )}
        </Table.Tbody>
      </Table>
    </ScrollArea>
  );
}

const NO_INVITES: TeamInvite[] = [];
// Wide enough for a row of the invitation table with English dates and labels.
const INVITE_DIALOG_WIDTH = 840;

/** The chosen role survives closing; the created-invitation panel belongs to one opening only. */
export function InviteDialog({ opened, onClose, onInvitesChanged }: InviteDialogProps) {
  const { t } = useTranslation();
  const list = useViewLoad<TeamInvite[]>(NO_INVITES);
  const { load: loadView } = list;
  const { mayOn } = useAllowed();
  // Only the roles the user may hand out are offered (an admin invites members only).
  const roles = ASSIGNABLE_ROLES.filter((r) => mayOn('invite_roles', r));
  const [chosenRole, setRole] = useState<AssignableRole>('member');
  const role = roles.includes(chosenRole) ? chosenRole : roles[0];
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<TeamInvite>();

  const load = useCallback(() => loadView('invites', listTeamInvites), [loadView]);

  useEffect(() => {
    if (!opened) return;
    setCreated(undefined);
    void load();
  }, [opened, load]);

  const create = async () => {
    setCreating(true);
    try {
      setCreated(await createTeamInvite(role));
      await load();
      onInvitesChanged();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setCreating(false);
    }
  };

  const revoke = (invite: TeamInvite) =>
    openConfirm({
      title: t('team_page.invite_revoke_title'),
      body: t('team_page.invite_revoke_message', { code: invite.short_code ?? t('team_page.invite_code_owner_only') }),
      confirmLabel: t('team_page.invite_revoke'),
      cancelLabel: t('team_page.btn_cancel'),
      confirmColor: 'red',
      onConfirm: () => {
        revokeTeamInvite(invite.id).then(
          async () => {
            notifySuccess(t('team_page.invite_revoked_success'));
            await load();
            onInvitesChanged();
          },
          (error: unknown) => notifyError(apiErrorText(error, translate)),
        );
      },
    });

  return (
    <Modal opened={opened} onClose={onClose} centered size={INVITE_DIALOG_WIDTH} title={t('team_page.invite_modal_title')}>
      <Stack gap="md">
        <Group align="flex-end" gap="sm">
          <Select
            w={160}
            label={t('team_page.invite_role_label')}
            allowDeselect={false}
            data={roles.map((r) => ({ value: r, label: t(`team_page.role_${r}`) }))}
            value={role}
            onChange={(value) => setRole((value as AssignableRole | null) ?? 'member')}
            data-testid="invite-role"
          />
          <Button leftSection={<IconLinkPlus size={16} />} loading={creating} onClick={() => void create()} data-testid="invite-create">
            {t('team_page.invite_create_btn')}
          </Button>
        </Group>
        {created && <CreatedPanel invite={created} />}
        <InviteTable invites={list.data} loading={list.loading} failed={list.failed} onRevoke={revoke} />
      </Stack>
    </Modal>
  );
}
