/**
 * The host's launch commands: the relay key it holds for the signed-in member, the local key and
 * base URL of one account on the gateway, and the terminal that runs the member's AI tool.
 */

import type { AiAccount, Identifier } from './aiAccounts';
import { invokeHost } from './host';

export type LaunchFamily = 'openai' | 'anthropic';
export type LaunchKind = 'CLOUD_SYNC' | 'LOCAL';
export type LaunchTool = 'claude' | 'codex' | 'shell';

export interface RelayStatus {
  held: boolean;
  deviceName: string;
}

export interface RelayHandOver {
  user: string;
  relayKey: string;
  serviceUrl: string;
}

export interface LocalKey {
  id: string;
  key: string;
  createdAt: number;
}

export interface LaunchPreparation {
  baseUrl: string;
  localKey: LocalKey;
}

export interface TerminalStart {
  started: boolean;
  program: string;
}

/** What the host's refusals name in their message; the page words each in its own language. */
export const LAUNCH_ERROR_KINDS = ['signed_out', 'gateway_not_running', 'no_terminal', 'not_prepared'] as const;
export type LaunchErrorKind = (typeof LAUNCH_ERROR_KINDS)[number];

/** The API family the service's relay speaks for an account's AI type; the gateway's routes follow it. */
export function familyOf(aiType: string): LaunchFamily {
  return aiType === 'claude' ? 'anthropic' : 'openai';
}

export function launchKindOf(usageScope: string): LaunchKind {
  return usageScope === 'CLOUD_SYNC' ? 'CLOUD_SYNC' : 'LOCAL';
}

/** The tool the terminal runs for a family; the host falls back to a shell when it is not installed. */
export function toolOf(family: LaunchFamily): LaunchTool {
  return family === 'anthropic' ? 'claude' : 'codex';
}

export function launchErrorKind(error: unknown): LaunchErrorKind | undefined {
  const message = error instanceof Error ? error.message : String(error);
  return LAUNCH_ERROR_KINDS.find((kind) => message.includes(kind));
}

export async function relayStatus(): Promise<RelayStatus> {
  return (await invokeHost('relay_status')) as RelayStatus;
}

export async function handOverRelayKey(handOver: RelayHandOver): Promise<void> {
  await invokeHost('relay_hand_over', { ...handOver });
}

export async function prepareLaunch(account: Pick<AiAccount, 'id' | 'aiType' | 'usageScope'>): Promise<LaunchPreparation> {
  const args = { accountId: Number(account.id), kind: launchKindOf(account.usageScope), family: familyOf(account.aiType) };
  return (await invokeHost('launch_prepare', args)) as LaunchPreparation;
}

export async function revokeLocalKey(accountId: Identifier): Promise<void> {
  await invokeHost('local_key_revoke', { accountId: Number(accountId) });
}

export async function openTerminal(accountId: Identifier, tool: LaunchTool): Promise<TerminalStart> {
  return (await invokeHost('launch_terminal', { accountId: Number(accountId), tool })) as TerminalStart;
}

/** An account's base URL on the service's relay, for tools that call it with a relay key. */
export function relayBaseUrl(service: string, accountId: Identifier, family: LaunchFamily): string {
  const root = `${service.replace(/\/+$/, '')}/relay/v1/accounts/${accountId}`;
  return family === 'anthropic' ? `${root}/anthropic` : `${root}/openai/v1`;
}
