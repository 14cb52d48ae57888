import type { Identifier } from './aiAccounts';
import { apiRequest } from './client';

export interface RelayKey {
  id: Identifier;
  name: string;
  createdAt: number;
  lastUsedAt: number | null;
}

/** A key just made: the only time its text is known to the client. */
export interface CreatedRelayKey {
  relayKey: RelayKey;
  key: string;
}

export const RELAY_KEY_LIMIT = 20;
export const RELAY_KEY_NAME_MAX_LENGTH = 64;

export async function listRelayKeys(): Promise<RelayKey[]> {
  const answer = await apiRequest<{ items?: RelayKey[] }>('/api/v1/relay-keys');
  return answer?.items ?? [];
}

export async function createRelayKey(name: string): Promise<CreatedRelayKey> {
  return (await apiRequest<CreatedRelayKey>('/api/v1/relay-keys', { method: 'POST', body: { name } })) as CreatedRelayKey;
}

export async function revokeRelayKey(id: Identifier): Promise<void> {
  await apiRequest(`/api/v1/relay-keys/${id}`, { method: 'DELETE' });
}
