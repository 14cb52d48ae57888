import { ActionIcon, Anchor, Avatar, Badge, Button, Group, Menu, Stack, Text, Tooltip } from '@mantine/core';
import {
  IconChevronDown,
  IconCircleCheck,
  IconCircleX,
  IconDotsVertical,
  IconPin,
  IconPinnedOff,
  IconPlayerPlay,
  IconRefresh,
  IconSettings,
  IconTrash,
} from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import type { AiAccount, ProxyCheck } from '../../api/aiAccounts';
import type { AiAccountCredential } from '../../api/credentials';
import { ClippedText } from '../../shell/ClippedText';
import { Logo } from '../../shell/Logo';
import { useAllowed } from '../../shell/permissions';
import { useBusyAction } from '../../shell/useBusyAction';
import chatgptUrl from './chatgpt.png';
import { notifyComingSoon, type RowActions } from './rowActions';

export const MAX_AVATARS = 3;
export const AVATAR_COLORS = ['orange', 'violet', 'cyan', 'grape', 'pink'];

export function ChatGptPicture({ size }: { size: number }) {
  return <img src={chatgptUrl} width={size} height={size} alt="ChatGPT" style={{ display: 'block', borderRadius: '50%' }} />;
}

export function proxyText(check: ProxyCheck | null | undefined): string {
  if (!check?.exitIp) return '-';
  const latency = check.latencyMs === undefined || check.latencyMs === null ? '' : ` · ${check.latencyMs}ms`;
  return check.exitIp + latency;
}

export function usageScopeText(scope: string, t: (key: string) => string): string {
  if (scope === 'LOCAL') return t('ai.home.usage_scope_local');
  if (scope === 'CLOUD_SYNC') return t('ai.home.usage_scope_cloud');
  return scope || '-';
}

// Names may be 128 characters without a space: past these widths they end in "…" and show whole on hover.
const NAME_WIDTH = 220;
export const ACCOUNT_WIDTH = 200;

export function NameCell({ record }: { record: AiAccount }) {
  const { t } = useTranslation();
  return (
    <Group gap="sm" wrap="nowrap">
      {record.aiType === 'codex' ? <ChatGptPicture size={32} /> : <Logo size={32} alt={record.aiType} radius={16} />}
      <div>
        <Group gap={6} wrap="nowrap">
          <ClippedText text={record.name} maw={NAME_WIDTH} fw={500} testId="account-name" />
          {record.pinned && (
            <Badge size="xs" variant="outline" color="qvBrand" radius="sm" style={{ flexShrink: 0 }}>
              {t('ai.home.label_pinned')}
            </Badge>
          )}
        </Group>
        <Text size="xs" c="var(--qv-text-muted)">
          {record.platform || record.aiType}
        </Text>
      </div>
    </Group>
  );
}

/** Whether members can use a remote-sync account through the service: its team credential is set. */
function ShareReadiness({ credential }: { credential: AiAccountCredential | undefined }) {
  const { t } = useTranslation();
  if (!credential) return null;
  return (
    <Badge
      size="xs"
      variant="light"
      color={credential.set ? 'teal' : 'orange'}
      data-testid="share-readiness"
      data-ready={credential.set}
    >
      {t(credential.set ? 'ai.home.share_ready' : 'ai.home.share_not_ready')}
    </Badge>
  );
}

function ManageLink({ onManage }: { onManage: () => void }) {
  const { t } = useTranslation();
  return (
    <Anchor size="xs" component="button" type="button" onClick={onManage} style={{ whiteSpace: 'nowrap' }} data-testid="access-manage">
      {t('ai.home.team_share_manage')}
    </Anchor>
  );
}

interface AccessCellProps {
  names: string[] | undefined;
  credential: AiAccountCredential | undefined;
  onManage: () => void;
}

function Assignees({ names, onManage }: { names: string[]; onManage: () => void }) {
  const { t } = useTranslation();
  return (
    <Group gap={6} wrap="nowrap" data-testid="assignees">
      <Avatar.Group spacing={6}>
        {names.slice(0, MAX_AVATARS).map((name, index) => (
          <Avatar key={index} size={22} radius="xl" color={AVATAR_COLORS[index % AVATAR_COLORS.length]} title={name}>
            {name.charAt(0).toUpperCase()}
          </Avatar>
        ))}
      </Avatar.Group>
      <Text size="xs" style={{ whiteSpace: 'nowrap' }} data-testid="assigned-count">
        {t('ai.home.team_share_assigned', { count: names.length })}
      </Text>
      <Text size="xs" c="var(--qv-text-muted)">
        ｜
      </Text>
      <ManageLink onManage={onManage} />
    </Group>
  );
}

/**
 * Who may use the account, and below it whether a remote-sync account is ready to be shared.
 * Whoever manages accounts may open the access dialog also before anyone has access.
 */
export function AccessCell({ names, credential, onManage }: AccessCellProps) {
  const manage = useAllowed().may('manage_ai_accounts');
  return (
    <Stack gap={4} align="flex-start">
      {names?.length ? (
        <Assignees names={names} onManage={onManage} />
      ) : (
        <Group gap={6} wrap="nowrap">
          <Text size="sm">-</Text>
          {manage && <ManageLink onManage={onManage} />}
        </Group>
      )}
      <ShareReadiness credential={credential} />
    </Stack>
  );
}

function DisabledAuthorize({ hintKey }: { hintKey: string }) {
  const { t } = useTranslation();
  return (
    <Tooltip label={t(hintKey)}>
      <span style={{ display: 'inline-block' }}>
        <Button size="compact-sm" variant="default" disabled leftSection={<IconCircleX size={14} />} data-testid="authorize">
          {t('ai.home.btn_go_authorize')}
        </Button>
      </span>
    </Tooltip>
  );
}

interface AuthorizeCellProps {
  record: AiAccount;
  credential: AiAccountCredential | undefined;
  /** Opens the account's dialog at its credential; none for whom cannot open the dialog. */
  onAuthorize?: () => void;
}

export function AuthorizeCell({ record, credential, onAuthorize }: AuthorizeCellProps) {
  const { t } = useTranslation();
  if (record.usageScope !== 'CLOUD_SYNC') return <DisabledAuthorize hintKey="ai.home.authorize_local_hint" />;
  if (!onAuthorize) return <DisabledAuthorize hintKey="ai.home.authorize_owner_hint" />;
  const set = credential?.set === true;
  return (
    <Button
      size="compact-sm"
      variant={set ? 'light' : 'default'}
      color={set ? 'teal' : undefined}
      leftSection={set ? <IconCircleCheck size={14} /> : <IconCircleX size={14} />}
      onClick={onAuthorize}
      data-testid="authorize"
    >
      {t('ai.home.btn_go_authorize')}
    </Button>
  );
}

interface ActionCellProps {
  record: AiAccount;
  trashView: boolean;
  actions: RowActions;
  onEdit: (record: AiAccount) => void;
}

function TrashActions({ record, actions }: Omit<ActionCellProps, 'trashView' | 'onEdit'>) {
  const { t } = useTranslation();
  const [restoring, runRestore] = useBusyAction();
  return (
    <Group gap="xs" wrap="nowrap">
      <Button
        size="compact-sm"
        variant="light"
        leftSection={<IconRefresh size={14} />}
        loading={restoring}
        onClick={() => runRestore(() => actions.restore(record))}
      >
        {t('ai.home.btn_restore')}
      </Button>
      <Button size="compact-sm" variant="light" color="red" onClick={() => actions.purge(record)}>
        {t('ai.home.btn_permanent_delete')}
      </Button>
    </Group>
  );
}

function RowMenu({ record, actions, onEdit }: Omit<ActionCellProps, 'trashView'>) {
  const { t } = useTranslation();
  return (
    <Menu position="bottom-end" shadow="md" withinPortal>
      <Menu.Target>
        <ActionIcon variant="subtle" color="gray" aria-label={t('ai.home.aria_more')} data-testid="row-more">
          <IconDotsVertical size={16} />
        </ActionIcon>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item leftSection={<IconSettings size={14} />} onClick={() => onEdit(record)}>
          {t('ai.home.btn_edit')}
        </Menu.Item>
        <Menu.Item
          leftSection={record.pinned ? <IconPinnedOff size={14} /> : <IconPin size={14} />}
          onClick={() => void actions.togglePin(record)}
        >
          {t(record.pinned ? 'ai.home.btn_unpin' : 'ai.home.btn_pin')}
        </Menu.Item>
        <Menu.Item color="red" leftSection={<IconTrash size={14} />} onClick={() => actions.trash(record)}>
          {t('ai.home.btn_delete')}
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

/** Launch for everyone; the changes of the row's menu for whom may manage AI accounts. */
function NormalActions({ record, actions, onEdit, manage }: Omit<ActionCellProps, 'trashView'> & { manage: boolean }) {
  const { t } = useTranslation();
  const [launching, runLaunch] = useBusyAction();
  return (
    <Group gap={4} wrap="nowrap">
      <Button.Group>
        <Button
          size="compact-sm"
          leftSection={<IconPlayerPlay size={14} />}
          loading={launching}
          onClick={() => runLaunch(() => actions.launch(record))}
          data-testid="launch"
        >
          {t('ai.home.btn_launch')}
        </Button>
        <Button size="compact-sm" px={4} aria-label={t('ai.home.aria_launch_options')} onClick={notifyComingSoon} style={{ borderLeft: '1px solid rgba(255,255,255,.35)' }}>
          <IconChevronDown size={14} />
        </Button>
      </Button.Group>
      {manage && <RowMenu record={record} actions={actions} onEdit={onEdit} />}
    </Group>
  );
}

export function ActionCell({ trashView, ...rest }: ActionCellProps) {
  const manage = useAllowed().may('manage_ai_accounts');
  if (!trashView) return <NormalActions {...rest} manage={manage} />;
  // Restoring and deleting for good are changes too.
  return manage ? <TrashActions record={rest.record} actions={rest.actions} /> : null;
}
