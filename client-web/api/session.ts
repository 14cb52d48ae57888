import { apiRequest } from './client';
import { clearSession, saveSession } from './storage';
import type { SessionUser } from './types';

interface SessionAnswer {
  token: string;
  user: SessionUser;
}

export interface RegisterFields {
  email: string;
  password: string;
  displayName?: string;
  companyName?: string;
  inviteToken?: string;
  inviteCode?: string;
}

async function startSession(path: string, body: Record<string, string>): Promise<SessionUser> {
  const answer = (await apiRequest<SessionAnswer>(path, { method: 'POST', body, auth: false })) as SessionAnswer;
  saveSession(answer.token, answer.user);
  return answer.user;
}

export function login(email: string, password: string): Promise<SessionUser> {
  return startSession('/api/v1/auth/login', { email, password });
}

export function register(fields: RegisterFields): Promise<SessionUser> {
  const body: Record<string, string> = {
    email: fields.email,
    password: fields.password,
    display_name: fields.displayName ?? '',
    company_name: fields.companyName ?? '',
  };
  if (fields.inviteToken) body.invite_token = fields.inviteToken;
  if (fields.inviteCode) body.invite_code = fields.inviteCode;
  return startSession('/api/v1/auth/register', body);
}

/** Ends the session locally whatever the service answers. */
export async function logout(): Promise<void> {
  try {
    await apiRequest('/api/v1/auth/logout', { method: 'POST' });
  } catch {
    // The local session ends even when the service cannot be told.
  }
  clearSession();
}

export async function deleteAccount(): Promise<void> {
  await apiRequest('/api/v1/auth', { method: 'DELETE' });
}

export async function updateDisplayName(name: string): Promise<SessionUser> {
  const answer = await apiRequest<{ user: SessionUser }>('/api/v1/account/name', {
    method: 'PUT',
    body: { display_name: name },
  });
  return (answer as { user: SessionUser }).user;
}

export async function changePassword(current: string, next: string): Promise<string> {
  const answer = await apiRequest<{ token: string }>('/api/v1/me/password', {
    method: 'PUT',
    body: { current_password: current, new_password: next },
  });
  return (answer as { token: string }).token;
}
