import type { Identifier } from './aiAccounts';
import { apiRequest } from './client';

export type CredentialKind = 'API_KEY' | 'BEARER_TOKEN';
export const CREDENTIAL_KINDS: CredentialKind[] = ['API_KEY', 'BEARER_TOKEN'];

/** What the service tells of an AI account's team credential; never the secret itself. */
export interface AiAccountCredential {
  set: boolean;
  kind: CredentialKind | null;
  baseUrl: string | null;
  lastFour: string | null;
  setAt: number | null;
  setBy: { id: Identifier; email: string } | null;
}

export interface NewCredential {
  secret: string;
  kind: CredentialKind;
  /** Left out when the provider's own address is meant. */
  baseUrl?: string;
}

/** The secret's bounds as the service takes it: printable ASCII without spaces. */
export const SECRET_MIN_LENGTH = 16;
export const SECRET_MAX_LENGTH = 4096;
export const BASE_URL_MAX_LENGTH = 2048;

/** "workbuddy" speaks an OpenAI-compatible API at an address the team names; the others have a known one. */
export function needsBaseUrl(aiType: string): boolean {
  return aiType === 'workbuddy';
}

const credentialPath = (id: Identifier) => `/api/v1/ai-accounts/${id}/credential`;

export async function getAiAccountCredential(id: Identifier): Promise<AiAccountCredential> {
  const answer = await apiRequest<{ credential: AiAccountCredential }>(credentialPath(id));
  return answer?.credential as AiAccountCredential;
}

export async function setAiAccountCredential(id: Identifier, credential: NewCredential): Promise<AiAccountCredential> {
  const answer = await apiRequest<{ credential: AiAccountCredential }>(credentialPath(id), { method: 'PUT', body: credential });
  return answer?.credential as AiAccountCredential;
}

export async function removeAiAccountCredential(id: Identifier): Promise<void> {
  await apiRequest(credentialPath(id), { method: 'DELETE' });
}
