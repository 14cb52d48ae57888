import type { TeamEvent } from '../../../api/events';

type Translate = (key: string, values?: Record<string, unknown>) => string;
type Knows = (key: string) => boolean;

/** A role's name in the current language; the service names invitations by the role they grant. */
function roleText(role: string, t: Translate, knows: Knows): string {
  const key = `team_page.role_${role}`;
  return knows(key) ? t(key) : role;
}

/** The event as one sentence of the current language ("Alice granted Bob access to Production key"). */
export function eventSentence(event: TeamEvent, t: Translate, knows: Knows): string {
  const values = {
    actor: event.actor.name || t('team_events.someone'),
    target: event.target.kind === 'invite' ? roleText(event.target.label, t, knows) : event.target.label,
    subject: event.subject?.label ?? '',
    count: event.count,
    reason: event.reason,
    action: event.action,
  };
  const key = `team_events.sentence.${event.action}`;
  return knows(key) ? t(key, values) : t('team_events.sentence_unknown', values);
}

/** A changed field as "field: old → new", an absent value shown as a dash. */
export function changeText(change: TeamEvent['changes'][number], t: Translate, knows: Knows): string {
  const key = `team_events.field.${change.field}`;
  const field = knows(key) ? t(key) : change.field;
  return `${field}: ${change.old ?? '—'} → ${change.new ?? '—'}`;
}
