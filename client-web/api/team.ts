import { apiRequest } from './client';
import type { TokenBudget } from './budgets';
import type { PagedList } from './types';

export type MemberRole = 'owner' | 'admin' | 'member';
/** The roles that can be given to a sub-user, in the order they are offered. */
export const ASSIGNABLE_ROLES = ['admin', 'member'] as const;
export type AssignableRole = (typeof ASSIGNABLE_ROLES)[number];
export type SubUserStatus = 'active' | 'disabled';

export interface SubUser {
  id: string | number;
  email: string;
  display_name?: string;
  role?: MemberRole;
  status: SubUserStatus | string;
  created_at?: number;
  last_login_at?: number | null;
  budget?: TokenBudget;
}

export const SUB_USER_PAGE_SIZE = 20;

export interface NewSubUser {
  email: string;
  password: string;
  displayName: string;
}

export type PasswordMode = 'RANDOM' | 'FIXED';

export interface BatchRow {
  display_name: string;
  email?: string;
}

export interface BatchRequest {
  items: BatchRow[];
  password_mode: PasswordMode;
  fixed_password?: string;
}

/** A member made by a batch, with the initial password shown once. */
export interface CreatedMember {
  email: string;
  display_name?: string;
  password: string;
  role?: MemberRole;
}

export interface Permission {
  code: string;
  label: string;
}

export interface RolePresets {
  permissions: Permission[];
  roles: Partial<Record<string, string[]>>;
}

const subUserPath = (id: SubUser['id']) => `/api/v1/sub-users/${id}`;

export async function listSubUsers(page = 1, size = SUB_USER_PAGE_SIZE): Promise<PagedList<SubUser>> {
  return (await apiRequest<PagedList<SubUser>>(`/api/v1/sub-users?page=${page}&size=${size}`)) as PagedList<SubUser>;
}

export async function createSubUser(fields: NewSubUser): Promise<void> {
  const body: Record<string, string> = { email: fields.email, password: fields.password };
  if (fields.displayName) body.display_name = fields.displayName;
  await apiRequest('/api/v1/sub-users', { method: 'POST', body });
}

export async function setSubUserStatus(id: SubUser['id'], status: SubUserStatus): Promise<void> {
  await apiRequest(`${subUserPath(id)}/status`, { method: 'POST', body: { status } });
}

export async function setSubUserRole(id: SubUser['id'], role: AssignableRole): Promise<void> {
  await apiRequest(`${subUserPath(id)}/role`, { method: 'PATCH', body: { role } });
}

export async function removeSubUser(id: SubUser['id']): Promise<void> {
  await apiRequest(subUserPath(id), { method: 'DELETE' });
}

export async function batchCreateSubUsers(request: BatchRequest): Promise<CreatedMember[]> {
  const answer = await apiRequest<{ items?: CreatedMember[] }>('/api/v1/sub-users/batch', {
    method: 'POST',
    body: request,
  });
  return answer?.items ?? [];
}

export async function getRolePresets(): Promise<RolePresets> {
  return (await apiRequest<RolePresets>('/api/v1/team/role-presets')) as RolePresets;
}
