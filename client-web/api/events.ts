import { apiRequest } from './client';

/** One entry of the team's event log (GET /api/v1/team/events). */
export interface TeamEvent {
  id: number;
  occurred_at: number;
  last_occurred_at: number;
  /** Repeats counted in one event (failed sign-ins); 1 otherwise. */
  count: number;
  actor: { id: number | null; name: string };
  action: string;
  target: { kind: string; id: number; label: string };
  /** The member granted or refused access, when the event names one. */
  subject: { id: number; label: string } | null;
  changes: { field: string; old: string | null; new: string | null }[];
  reason: string;
  client_address: string;
  request_id: string;
}

export interface EventPage {
  items: TeamEvent[];
  next_cursor: string | null;
}

/** Narrows the log; every member set applies. Times are Unix seconds, both ends included. */
export interface EventFilter {
  from?: number;
  to?: number;
  actorId?: number;
  action?: string;
  target?: { kind: string; id: number };
}

export type ExportFormat = 'csv' | 'jsonl';

export const EVENT_PAGE_SIZE = 50;

function filterQuery(filter: EventFilter): URLSearchParams {
  const query = new URLSearchParams();
  if (filter.from !== undefined) query.set('from', String(filter.from));
  if (filter.to !== undefined) query.set('to', String(filter.to));
  if (filter.actorId !== undefined) query.set('actor_id', String(filter.actorId));
  if (filter.action) query.set('action', filter.action);
  if (filter.target) {
    query.set('target_kind', filter.target.kind);
    query.set('target_id', String(filter.target.id));
  }
  return query;
}

export async function listTeamEvents(filter: EventFilter, cursor?: string): Promise<EventPage> {
  const query = filterQuery(filter);
  query.set('limit', String(EVENT_PAGE_SIZE));
  if (cursor) query.set('cursor', cursor);
  const answer = await apiRequest<EventPage>(`/api/v1/team/events?${query}`);
  return answer ?? { items: [], next_cursor: null };
}

/** Every event of the filter's span as one file's text. */
export async function exportTeamEvents(format: ExportFormat, filter: EventFilter & { from: number; to: number }): Promise<string> {
  const query = filterQuery(filter);
  query.set('format', format);
  return (await apiRequest<string>(`/api/v1/team/events/export?${query}`, { text: true })) ?? '';
}
