import { ActionIcon, Badge, Button, CloseButton, Group, Select, Stack, Table, Text, TextInput, Title, Tooltip } from '@mantine/core';
import { IconDownload, IconFilter, IconRefresh, IconUser } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../../api/errorText';
import { exportTeamEvents, type EventFilter, type ExportFormat, type TeamEvent } from '../../../api/events';
import { translate } from '../../../i18n';
import { downloadText } from '../../../shell/download';
import { localDateTime } from '../../../shell/localTime';
import { notifyError } from '../../../shell/notices';
import { useBusyAction } from '../../../shell/useBusyAction';
import { dayEnd, dayStart, dayText } from '../../usage/span';
import { changeText, eventSentence } from './eventSentence';
import { useEventLog } from './useEventLog';

/** The actions offered in the filter, in the order of the log's own table. */
export const EVENT_ACTIONS = [
  'signed_in', 'sign_in_failed', 'signed_out', 'password_changed', 'account_deleted',
  'member_created', 'member_enabled', 'member_disabled', 'member_removed', 'member_role_changed',
  'invite_created', 'invite_revoked', 'invite_used',
  'ai_account_created', 'ai_account_changed', 'ai_account_pinned', 'ai_account_unpinned',
  'ai_account_trashed', 'ai_account_restored', 'ai_account_deleted', 'ai_account_launched',
  'credential_set', 'credential_replaced', 'credential_removed',
  'access_granted', 'access_revoked',
  'group_created', 'group_renamed', 'group_deleted',
  'relay_key_created', 'relay_key_revoked', 'relay_call_refused', 'budget_changed',
] as const;

const INITIAL_DAYS = 30;
const EXPORT_TYPES: Record<ExportFormat, string> = { csv: 'text/csv;charset=utf-8', jsonl: 'application/x-ndjson' };

interface Narrowing {
  actor?: { id: number; name: string };
  target?: { kind: string; id: number; label: string };
  action: string | null;
  from: string;
  to: string;
}

function filterOf(narrowing: Narrowing): EventFilter {
  return {
    from: narrowing.from ? dayStart(narrowing.from) : undefined,
    to: narrowing.to ? dayEnd(narrowing.to) : undefined,
    actorId: narrowing.actor?.id,
    action: narrowing.action ?? undefined,
    target: narrowing.target && { kind: narrowing.target.kind, id: narrowing.target.id },
  };
}

function EventRow({ event, onActor, onTarget }: {
  event: TeamEvent;
  onActor: (event: TeamEvent) => void;
  onTarget: (event: TeamEvent) => void;
}) {
  const { t, i18n } = useTranslation();
  const knows = (key: string) => i18n.exists(key);
  return (
    <Table.Tr data-testid="event-row">
      <Table.Td style={{ whiteSpace: 'nowrap' }}>{localDateTime(event.occurred_at)}</Table.Td>
      <Table.Td>
        <Text size="sm" data-testid="event-sentence">
          {eventSentence(event, t, knows)}
        </Text>
        {event.changes.map((change) => (
          <Text key={change.field} size="xs" c="dimmed" data-testid="event-change">
            {changeText(change, t, knows)}
          </Text>
        ))}
      </Table.Td>
      <Table.Td>
        <Text size="xs" c="dimmed">
          {event.client_address}
        </Text>
      </Table.Td>
      <Table.Td>
        <Group gap={4} wrap="nowrap">
          {event.actor.id !== null && (
            <Tooltip label={t('team_events.filter_actor', { name: event.actor.name })}>
              <ActionIcon variant="subtle" color="gray" aria-label={t('team_events.filter_actor', { name: event.actor.name })} onClick={() => onActor(event)}>
                <IconUser size={16} />
              </ActionIcon>
            </Tooltip>
          )}
          <Tooltip label={t('team_events.filter_target', { name: event.target.label })}>
            <ActionIcon variant="subtle" color="gray" aria-label={t('team_events.filter_target', { name: event.target.label })} onClick={() => onTarget(event)}>
              <IconFilter size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Table.Td>
    </Table.Tr>
  );
}

function FilterBadge({ label, onClear, testId }: { label: string; onClear: () => void; testId: string }) {
  const { t } = useTranslation();
  return (
    <Badge
      variant="light"
      size="lg"
      data-testid={testId}
      rightSection={<CloseButton size="xs" aria-label={t('team_events.clear_filter')} onClick={onClear} />}
    >
      {label}
    </Badge>
  );
}

/** The team's event log for owner and admin: filters, one sentence per event, exports of the span. */
export function EventsTab() {
  const { t } = useTranslation();
  const [narrowing, setNarrowing] = useState<Narrowing>({ action: null, from: dayText(1 - INITIAL_DAYS), to: dayText(0) });
  const filter = useMemo(() => filterOf(narrowing), [narrowing]);
  const log = useEventLog(filter);
  const narrow = (change: Partial<Narrowing>) => setNarrowing((current) => ({ ...current, ...change }));
  const [busy, run] = useBusyAction();

  const exportAs = (format: ExportFormat) =>
    run(async () => {
      if (filter.from === undefined || filter.to === undefined) return;
      try {
        const text = await exportTeamEvents(format, { ...filter, from: filter.from, to: filter.to });
        downloadText(text, EXPORT_TYPES[format], `events-${narrowing.from}-${narrowing.to}.${format}`);
      } catch (error) {
        notifyError(apiErrorText(error, translate));
      }
    });

  const actionOptions = EVENT_ACTIONS.map((action) => ({ value: action, label: t(`team_events.action.${action}`) }));
  return (
    <Stack gap="md">
      <div>
        <Title order={1} size="h4" fw={600}>
          {t('team_events.title')}
        </Title>
        <Text size="sm" c="var(--qv-text-muted)">
          {t('team_events.subtitle')}
        </Text>
      </div>
      <Group align="flex-end" gap="sm" wrap="wrap">
        <TextInput type="date" w={170} label={t('team_events.from')} value={narrowing.from} max={narrowing.to || undefined}
          onChange={(e) => narrow({ from: e.currentTarget.value })} data-testid="events-from" />
        <TextInput type="date" w={170} label={t('team_events.to')} value={narrowing.to} min={narrowing.from || undefined}
          onChange={(e) => narrow({ to: e.currentTarget.value })} data-testid="events-to" />
        <Select w={240} label={t('team_events.action_label')} placeholder={t('team_events.all_actions')} data={actionOptions}
          value={narrowing.action} onChange={(action) => narrow({ action })} clearable searchable data-testid="events-action" />
        <Button variant="default" leftSection={<IconRefresh size={16} />} onClick={log.reload}>
          {t('team_events.refresh')}
        </Button>
        <Group gap="sm" ml="auto">
          <Button variant="light" leftSection={<IconDownload size={16} />} loading={busy} disabled={!narrowing.from || !narrowing.to}
            onClick={() => exportAs('csv')} data-testid="events-export-csv">
            {t('team_events.export_csv')}
          </Button>
          <Button variant="light" leftSection={<IconDownload size={16} />} loading={busy} disabled={!narrowing.from || !narrowing.to}
            onClick={() => exportAs('jsonl')} data-testid="events-export-jsonl">
            {t('team_events.export_jsonl')}
          </Button>
        </Group>
      </Group>
      {(narrowing.actor || narrowing.target) && (
        <Group gap="xs">
          {narrowing.actor && (
            <FilterBadge testId="events-actor-filter" label={t('team_events.by', { name: narrowing.actor.name })} onClear={() => narrow({ actor: undefined })} />
          )}
          {narrowing.target && (
            <FilterBadge testId="events-target-filter" label={t('team_events.about', { name: narrowing.target.label })} onClear={() => narrow({ target: undefined })} />
          )}
        </Group>
      )}
      <Table striped highlightOnHover data-testid="events-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>{t('team_events.col_time')}</Table.Th>
            <Table.Th>{t('team_events.col_event')}</Table.Th>
            <Table.Th>{t('team_events.col_address')}</Table.Th>
            <Table.Th />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {log.events.map((event) => (
            <EventRow
              key={event.id}
              event={event}
              onActor={(e) => e.actor.id !== null && narrow({ actor: { id: e.actor.id, name: e.actor.name } })}
              onTarget={(e) => narrow({ target: e.target })}
            />
          ))}
          {!log.loading && log.events.length === 0 && (
            <Table.Tr>
              <Table.Td colSpan={4}>
                <Text size="sm" c="dimmed" ta="center" py="lg" data-testid="events-message">
                  {log.failed ? t('team_events.failed') : t('team_events.empty')}
                </Text>
              </Table.Td>
            </Table.Tr>
          )}
        </Table.Tbody>
      </Table>
      {log.more && (
        <Group justify="center">
          <Button variant="default" loading={log.loading} onClick={log.loadMore} data-testid="events-more">
            {t('team_events.load_more')}
          </Button>
        </Group>
      )}
    </Stack>
  );
}
