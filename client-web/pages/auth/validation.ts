import { characterCount, PASSWORD_MAX } from '../../api/limits';

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export type LoginKind = 'email' | 'sub_account';

/** Each rule answers the translation key of its message, or null when the value passes. */
export function loginAuthIdError(value: string, kind: LoginKind): string | null {
  const trimmed = value.trim();
  if (!trimmed) return 'auth.login.form.auth_id_required';
  if (kind === 'email' && !EMAIL_PATTERN.test(trimmed)) return 'auth.login.form.email_invalid';
  return null;
}

export function loginPasswordError(value: string): string | null {
  return value ? null : 'auth.login.form.password_required';
}

export function registerEmailError(value: string): string | null {
  if (!value) return 'new.register.form.auth_id_required';
  return EMAIL_PATTERN.test(value) ? null : 'new.register.form.email_invalid';
}

export function registerPasswordError(value: string): string | null {
  if (value.length < 8) return 'new.register.form.password_min';
  // Passwords are never cut short: the user is told instead.
  return characterCount(value) > PASSWORD_MAX ? 'common.password_too_long' : null;
}

export function registerConfirmError(confirm: string, password: string): string | null {
  return confirm === password ? null : 'new.register.form.password_mismatch';
}
