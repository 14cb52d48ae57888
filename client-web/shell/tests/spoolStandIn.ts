import type { UsageReportRecord } from '../../api/usage';

/** The host's most records in one batch. */
export const BATCH_LIMIT = 500;

type Command = 'usage_set_user' | 'usage_take_batch' | 'usage_acknowledge_batch' | 'usage_spool_info';
type Args = Record<string, unknown>;

interface Entry {
  record: UsageReportRecord;
  user: string;
  done: boolean;
}

export interface Acknowledgement {
  batchId: string;
  refused?: string;
}

// 32 hex characters that depend only on the ids, as the host's batch id does.
function batchIdOf(ids: string[]): string {
  const text = ids.join('\n');
  return [0x811c9dc5, 0x01000193, 0x9e3779b9, 0x85ebca6b]
    .map((seed) => {
      let hash = seed >>> 0;
      for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
      return hash.toString(16).padStart(8, '0');
    })
    .join('');
}

let sequence = 0;

/** Records of a user as the gateway would have spooled them, `occurredAt` near now. */
export function spooledRecords(count: number, model = 'model-a'): UsageReportRecord[] {
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: count }, (_, i) => {
    sequence += 1;
    return {
      id: `r${Date.now().toString(36)}-${sequence}`,
      occurredAt: now - 60 - (i % 600),
      model,
      tokens: { input: 100 + i, cached: i % 7, cacheWrite: i % 3, output: 10 + (i % 11), reasoning: i % 5 },
    };
  });
}

/**
 * An in-memory stand-in for the host's side of the usage spool, holding records of several users
 * and answering the four bridge commands as the host does. `fail` is asked on every call of its
 * command and makes the call throw the error it returns.
 */
export class SpoolStandIn {
  readonly acknowledgements: Acknowledgement[] = [];
  readonly setAside: { record: UsageReportRecord; reason: string }[] = [];
  readonly users: (string | null)[] = [];
  fail: Partial<Record<Command, (args: Args) => Error | undefined>> = {};
  private readonly entries: Entry[] = [];
  private readonly handedOut = new Map<string, string[]>();
  private user: string | null = null;

  add(user: string, records: UsageReportRecord[]): void {
    for (const record of records) this.entries.push({ record, user, done: false });
  }

  pending(user: string): UsageReportRecord[] {
    return this.entries.filter((e) => e.user === user && !e.done).map((e) => e.record);
  }

  async invoke(command: string, args: Args = {}): Promise<unknown> {
    const failure = this.fail[command as Command]?.(args);
    if (failure) throw failure;
    switch (command) {
      case 'usage_set_user':
        return this.setUser(args.userId as string | null);
      case 'usage_take_batch':
        return this.take();
      case 'usage_acknowledge_batch':
        return this.acknowledge(args.batchId as string, args.refused as string | undefined);
      case 'usage_spool_info':
        return { waiting: this.user === null ? 0 : this.pending(this.user).length };
      default:
        throw new Error(`${command} not allowed`);
    }
  }

  private setUser(userId: string | null): null {
    this.users.push(userId);
    this.user = userId;
    return null;
  }

  private take(): unknown {
    if (this.user === null) throw new Error('nobody is signed in');
    const records = this.pending(this.user).slice(0, BATCH_LIMIT);
    if (records.length === 0) return null;
    const ids = records.map((r) => r.id);
    const id = batchIdOf(ids);
    this.handedOut.set(id, ids);
    return { id, records };
  }

  private acknowledge(batchId: string, refused?: string): null {
    const ids = this.handedOut.get(batchId);
    if (!ids) throw new Error('unknown usage batch');
    this.acknowledgements.push(refused === undefined ? { batchId } : { batchId, refused });
    const marked = this.entries.filter((e) => ids.includes(e.record.id) && !e.done);
    for (const entry of marked) {
      if (refused !== undefined) this.setAside.push({ record: entry.record, reason: refused });
      entry.done = true;
    }
    return null;
  }
}
