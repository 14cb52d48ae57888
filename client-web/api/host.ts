/**
 * Commands of the desktop host, reached through `window.__ZEMKO__`. Outside the desktop
 * client (the page opened from the service in a browser) there is no host to ask.
 */

import type { UsageReportRecord } from './usage';

interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ZEMKO__?: HostBridge;
  }
}

export type GatewayStatus = 'starting' | 'running' | 'failed' | 'stopped';

export interface GatewayInfo {
  status: GatewayStatus;
  web_addr: string | null;
  addr: string | null;
  error: string | null;
}

/** Why the gateway does not run, in parts that a page words in its own language. */
export interface GatewayError {
  kind: string;
  address: string | null;
  exit_code: number | null;
  signal: number | null;
  detail: string | null;
}

/** The gateway's error in parts and the last lines the gateway wrote on its standard error. */
export interface GatewayDiagnostics {
  error: GatewayError | null;
  standard_error: string[];
}

export interface DebugPortInfo {
  enabled: boolean;
  port: number;
}

export interface HostIdentity {
  name: string;
  version: string;
}

export type UpdateCheck =
  | { kind: 'unavailable' }
  | { kind: 'up_to_date' }
  | { kind: 'available'; version: string; notes: string };

/** The host answers this for a facility command that this build does not carry. */
const NOT_AVAILABLE = /is not available on this platform$/;

function bridge(): HostBridge {
  const found = window.__ZEMKO__;
  if (!found) throw new Error('the desktop host is not present');
  return found;
}

/** One command of the host; for the command modules beside this one. */
export function invokeHost(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return bridge().invoke(command, args);
}

export function inDesktopHost(): boolean {
  return window.__ZEMKO__ !== undefined;
}

export function isNotAvailable(error: unknown): boolean {
  return error instanceof Error && NOT_AVAILABLE.test(error.message);
}

export async function hostIdentity(): Promise<HostIdentity> {
  const [name, version] = await Promise.all([bridge().invoke('app:name'), bridge().invoke('app:version')]);
  return { name: String(name), version: String(version) };
}

export async function gatewayInfo(): Promise<GatewayInfo> {
  return (await bridge().invoke('gateway_info')) as GatewayInfo;
}

export async function gatewayDiagnostics(): Promise<GatewayDiagnostics> {
  return (await bridge().invoke('gateway_diagnostics')) as GatewayDiagnostics;
}

export interface ProxyAddresses {
  openai: string;
  anthropic: string;
}

/** The gateway's proxy base addresses for AI tools; none unless it runs with a known address. */
export function proxyAddresses(info: GatewayInfo | undefined): ProxyAddresses | undefined {
  if (info?.status !== 'running' || !info.addr) return undefined;
  return { openai: `http://${info.addr}/openai/v1`, anthropic: `http://${info.addr}/anthropic` };
}

export async function restartGateway(): Promise<GatewayInfo> {
  return (await bridge().invoke('gateway_restart')) as GatewayInfo;
}

export async function debugPortInfo(): Promise<DebugPortInfo> {
  return (await bridge().invoke('debug_port_info')) as DebugPortInfo;
}

function updateFrom(answer: unknown): UpdateCheck {
  if (answer === null || typeof answer !== 'object') return { kind: 'up_to_date' };
  const { version, notes, body } = answer as Record<string, unknown>;
  if (typeof version !== 'string' || version === '') return { kind: 'up_to_date' };
  const text = typeof notes === 'string' ? notes : typeof body === 'string' ? body : '';
  return { kind: 'available', version, notes: text };
}

/** Asks the host's updater for a newer version; a build without the updater says so. */
export async function checkForUpdate(): Promise<UpdateCheck> {
  try {
    return updateFrom(await bridge().invoke('updater:check'));
  } catch (error) {
    if (isNotAvailable(error)) return { kind: 'unavailable' };
    throw error;
  }
}

/** Downloads, verifies and installs the offered update; the host restarts when it succeeds. */
export async function installUpdate(): Promise<void> {
  await bridge().invoke('updater:download_and_install');
}

/**
 * Up to 500 pending records of the signed-in user, in the shape the service's report takes; the
 * same records always carry the same id.
 */
export interface UsageBatch {
  id: string;
  records: UsageReportRecord[];
}

/** Tells the host whose usage the gateway records from now on; `null` when nobody is signed in. */
export async function setUsageUser(userId: string | null): Promise<void> {
  await bridge().invoke('usage_set_user', { userId });
}

/** The next batch of the signed-in user's pending records, or null when none waits. */
export async function takeUsageBatch(): Promise<UsageBatch | null> {
  return ((await bridge().invoke('usage_take_batch', {})) as UsageBatch | null) ?? null;
}

/**
 * Marks a batch's records as done: uploaded, or, with `refused` (the service's error code),
 * set aside by the host and never sent again.
 */
export async function acknowledgeUsageBatch(batchId: string, refused?: string): Promise<void> {
  await bridge().invoke('usage_acknowledge_batch', refused === undefined ? { batchId } : { batchId, refused });
}

/** How many of the signed-in user's records wait for upload. */
export async function waitingUsageCount(): Promise<number> {
  const answer = (await bridge().invoke('usage_spool_info', {})) as { waiting?: unknown } | null;
  return typeof answer?.waiting === 'number' ? answer.waiting : 0;
}
