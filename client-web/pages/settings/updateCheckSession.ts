import { createContext } from 'react';
import { checkForUpdate, type UpdateCheck } from '../../api/host';

/** What the signed-in session knows about updates. */
export interface UpdateCheckView {
  /** The last answer of the updater; a later check that fails leaves it in place. */
  answer?: UpdateCheck;
  /** Why the last check failed; gone once one succeeds. */
  failure?: unknown;
  checking: boolean;
}

/**
 * The update check of one signed-in session: asked once when Local Settings is first opened, and
 * again only when the user asks, so that visits neither repeat it nor lose its result.
 */
export class UpdateCheckSession {
  private view: UpdateCheckView = { checking: false };
  private running?: Promise<void>;
  private started = false;
  private readonly listeners = new Set<() => void>();

  getView = (): UpdateCheckView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The session's first check; once one has begun, nothing happens. A failure shows in the view only. */
  checkOnce(): void {
    if (!this.started) this.check().catch(() => undefined);
  }

  /** A check, or the one already running; rejects with the failure, which the view keeps too. */
  check(): Promise<void> {
    this.started = true;
    this.running ??= this.ask().finally(() => {
      this.running = undefined;
    });
    return this.running;
  }

  private async ask(): Promise<void> {
    this.show({ ...this.view, checking: true });
    try {
      this.show({ answer: await checkForUpdate(), checking: false });
    } catch (failure) {
      this.show({ ...this.view, failure, checking: false });
      throw failure;
    }
  }

  private show(view: UpdateCheckView): void {
    this.view = view;
    this.listeners.forEach((listener) => listener());
  }
}

/** The signed-in area's session; Local Settings reads it. */
export const UpdateCheckSessionContext = createContext<UpdateCheckSession | undefined>(undefined);
