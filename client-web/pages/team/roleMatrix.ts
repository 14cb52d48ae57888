import type { RolePresets } from '../../api/team';

export const MATRIX_ROLES = ['owner', 'admin', 'member'] as const;

/** Shown until the service answers, and for good when it cannot; the labels are fixed texts. */
export const FALLBACK_ROLE_PRESETS: RolePresets = {
  permissions: [
    { code: 'AI_ACCOUNT_MANAGE', label: 'AI 账号管理' },
    { code: 'AI_ACCOUNT_USE', label: 'AI 账号使用' },
    { code: 'SUB_ACCOUNT_MANAGE', label: '成员管理' },
    { code: 'USAGE_VIEW', label: '用量查看' },
  ],
  roles: {
    owner: ['AI_ACCOUNT_MANAGE', 'AI_ACCOUNT_USE', 'SUB_ACCOUNT_MANAGE', 'USAGE_VIEW'],
    admin: ['AI_ACCOUNT_MANAGE', 'AI_ACCOUNT_USE', 'SUB_ACCOUNT_MANAGE'],
    member: ['AI_ACCOUNT_USE', 'USAGE_VIEW'],
  },
};

export function roleHolds(presets: RolePresets, role: string, code: string): boolean {
  return presets.roles?.[role]?.includes(code) ?? false;
}
