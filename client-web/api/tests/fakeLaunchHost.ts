import type { LaunchFamily, LocalKey } from '../launch';

interface Prepared {
  family: LaunchFamily;
  localKey: LocalKey;
}

export interface FakeLaunchHostOptions {
  /** The user of the host's last `usage_set_user`. */
  user?: string;
  gatewayRunning?: boolean;
  /** What `launch_terminal` finds: the tool's own program, a shell, or none. */
  terminal?: 'tool' | 'shell' | 'none';
}

/**
 * The desktop host's launch commands at the bridge's edge, as the host answers them: the relay
 * key held for one user only, a local key per prepared account, the terminal only for those.
 */
export class FakeLaunchHost {
  readonly calls: [string, Record<string, unknown>][] = [];
  readonly deviceName = 'Desktop — devbox';
  relayKeyHeld: { user: string; relayKey: string; serviceUrl: string } | null = null;
  readonly prepared = new Map<number, Prepared>();
  user: string;
  gatewayRunning: boolean;
  terminal: 'tool' | 'shell' | 'none';
  private issued = 0;

  constructor(options: FakeLaunchHostOptions = {}) {
    this.user = options.user ?? '1';
    this.gatewayRunning = options.gatewayRunning ?? true;
    this.terminal = options.terminal ?? 'tool';
  }

  install(): void {
    Object.defineProperty(window, '__ZEMKO__', { value: { invoke: this.invoke.bind(this) }, configurable: true });
  }

  static uninstall(): void {
    Reflect.deleteProperty(window, '__ZEMKO__');
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter(([name]) => name === command).map(([, args]) => args);
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push([command, args]);
    switch (command) {
      // The page tells the host who is signed in, as the usage upload does.
      case 'usage_set_user':
        this.user = args.userId === null ? '' : String(args.userId);
        return null;
      case 'usage_take_batch':
        return null;
      case 'relay_status':
        return { held: this.relayKeyHeld?.user === this.user, deviceName: this.deviceName };
      case 'relay_hand_over':
        if (args.user !== this.user) throw new Error('relay_hand_over: not the signed-in user');
        this.relayKeyHeld = args as { user: string; relayKey: string; serviceUrl: string };
        return { ok: true };
      case 'launch_prepare':
        return this.prepare(args);
      case 'local_key_revoke':
        this.prepared.delete(Number(args.accountId));
        return { ok: true };
      case 'launch_terminal':
        return this.openTerminal(args);
      default:
        throw new Error(`${command} is not a command of this host`);
    }
  }

  private prepare(args: Record<string, unknown>) {
    if (!this.gatewayRunning) throw new Error('launch_prepare: gateway_not_running');
    if (args.kind === 'CLOUD_SYNC' && this.relayKeyHeld?.user !== this.user) throw new Error('launch_prepare: signed_out');
    const accountId = Number(args.accountId);
    const family = args.family as LaunchFamily;
    let entry = this.prepared.get(accountId);
    if (!entry) {
      this.issued += 1;
      entry = { family, localKey: { id: `k${this.issued}`, key: `zlk_${String(this.issued).repeat(8)}`, createdAt: 1_700_000_000 } };
      this.prepared.set(accountId, entry);
    }
    const route = family === 'anthropic' ? 'anthropic' : 'openai/v1';
    return { baseUrl: `http://127.0.0.1:5317/accounts/${accountId}/${route}`, localKey: entry.localKey };
  }

  private openTerminal(args: Record<string, unknown>) {
    if (!this.prepared.has(Number(args.accountId))) throw new Error('launch_terminal: not_prepared');
    if (this.terminal === 'none') throw new Error('launch_terminal: no_terminal');
    return { started: true, program: this.terminal === 'tool' ? String(args.tool) : 'bash' };
  }
}
