import { ApiError } from '../api/client';
import { acknowledgeUsageBatch, setUsageUser, takeUsageBatch, type UsageBatch } from '../api/host';
import { reportUsage } from '../api/usage';

/** Announced on the window each time the service has accepted a batch. */
export const USAGE_UPLOADED_EVENT = 'zemko:usage-uploaded';
export const DRAIN_INTERVAL_MS = 30_000;
export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 5 * 60_000;
const SHORTEST_ASKED_WAIT_MS = 1_000;

/** What the uploader does with a batch after the service's answer. */
export type Step =
  | { kind: 'acknowledge' }
  | { kind: 'set_aside'; code: string }
  | { kind: 'retry'; afterMs: number }
  | { kind: 'stop' };

const growingDelay = (attempt: number) => Math.min(FIRST_RETRY_MS * 2 ** attempt, LONGEST_RETRY_MS);

/**
 * The answer decides: accepted → acknowledge; expired session → stop, the batch keeps waiting;
 * rate limit → wait as asked; no answer or a service fault → the same batch again later; any other
 * refusal is for good, so the batch is set aside rather than blocking the rest.
 */
export function stepAfter(failure: unknown, attempt: number): Step {
  if (failure === undefined) return { kind: 'acknowledge' };
  if (!(failure instanceof ApiError)) return { kind: 'retry', afterMs: growingDelay(attempt) };
  const { status } = failure;
  if (status === 401) return { kind: 'stop' };
  if (status === 429 && failure.retryAfterSeconds !== undefined) {
    // At least a second, so that a service answering "now" again and again is not flooded.
    const asked = Math.max(failure.retryAfterSeconds * 1000, SHORTEST_ASKED_WAIT_MS);
    return { kind: 'retry', afterMs: Math.min(asked, LONGEST_RETRY_MS) };
  }
  if (status >= 400 && status < 500 && status !== 429) {
    return { kind: 'set_aside', code: failure.code || `http_${status}` };
  }
  return { kind: 'retry', afterMs: growingDelay(attempt) };
}

/** Resolves true after the delay, false at once when the uploader is stopped. */
function pause(ms: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve(false);
    const stop = () => {
      window.clearTimeout(timer);
      resolve(false);
    };
    const timer = window.setTimeout(() => {
      signal.removeEventListener('abort', stop);
      resolve(true);
    }, ms);
    signal.addEventListener('abort', stop, { once: true });
  });
}

async function answerTo(batch: UsageBatch): Promise<unknown> {
  try {
    await reportUsage(batch.records, batch.id);
    return undefined;
  } catch (failure) {
    return failure;
  }
}

/** Whether the batch's acknowledgement reached the host. */
async function acknowledged(batchId: string, refused?: string): Promise<boolean> {
  try {
    await acknowledgeUsageBatch(batchId, refused);
    return true;
  } catch {
    return false;
  }
}

type Delivery = 'done' | 'unacknowledged' | 'stopped';

/** Posts one batch, always under its own id as key, until the service has decided on it. */
async function deliver(batch: UsageBatch, signal: AbortSignal): Promise<Delivery> {
  for (let attempt = 0; ; attempt += 1) {
    // A stopped uploader posts nothing more: the next session may be another user's.
    if (signal.aborted) return 'stopped';
    const step = stepAfter(await answerTo(batch), attempt);
    switch (step.kind) {
      case 'acknowledge': {
        const done = await acknowledged(batch.id);
        window.dispatchEvent(new Event(USAGE_UPLOADED_EVENT));
        return done ? 'done' : 'unacknowledged';
      }
      case 'set_aside':
        return (await acknowledged(batch.id, step.code)) ? 'done' : 'unacknowledged';
      case 'stop':
        return 'stopped';
      case 'retry':
        if (!(await pause(step.afterMs, signal))) return 'stopped';
    }
  }
}

async function drain(signal: AbortSignal): Promise<void> {
  // A batch whose acknowledgement failed comes back and is sent again (the service counts its
  // records once); failing twice ends this drain, so a host that cannot mark records done is
  // not flooded until the next period.
  const unacknowledged = new Set<string>();
  while (!signal.aborted) {
    let batch: UsageBatch | null;
    try {
      batch = await takeUsageBatch();
    } catch {
      return;
    }
    if (!batch || batch.records.length === 0) return;
    const delivery = await deliver(batch, signal);
    if (delivery === 'stopped') return;
    if (delivery === 'unacknowledged') {
      if (unacknowledged.has(batch.id)) return;
      unacknowledged.add(batch.id);
    }
  }
}

let running: { signal: AbortSignal; done: Promise<void> } | undefined;

/** Uploads every waiting batch; a page runs one drain at a time, a second call joins it. */
export async function drainUsage(signal: AbortSignal): Promise<void> {
  // A stopped uploader's drain ends at its next step; a new one starts after it.
  while (running?.signal.aborted) await running.done;
  running ??= {
    signal,
    done: drain(signal).finally(() => {
      running = undefined;
    }),
  };
  return running.done;
}

/**
 * Uploads the usage of a signed-in user while it runs: tells the host who is signed in, drains
 * at once and then every period. The returned stop tells the host that nobody is signed in.
 */
export function startUsageUpload(userId: string): () => void {
  const controller = new AbortController();
  const { signal } = controller;
  let told = false;
  const tick = async () => {
    if (signal.aborted) return;
    // Only after the host knows the user, or it would hand over the previous user's records.
    if (!told) {
      try {
        await setUsageUser(userId);
      } catch {
        return;
      }
      told = true;
    }
    if (!signal.aborted) await drainUsage(signal);
  };
  void tick();
  const timer = window.setInterval(() => void tick(), DRAIN_INTERVAL_MS);
  return () => {
    controller.abort();
    window.clearInterval(timer);
    void setUsageUser(null).catch(() => undefined);
  };
}
