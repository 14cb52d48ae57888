import type { BatchRequest, PasswordMode } from '../../../api/team';
import { characterCount, FIXED_PASSWORD_MAX } from '../../../api/limits';
import { EMAIL_PATTERN } from '../../auth/validation';

export const BATCH_LIMIT = 50;
const MIN_FIXED_PASSWORD = 8;

export interface BatchRowDraft {
  displayName: string;
  email: string;
}

export interface BatchRowErrors {
  displayName?: string;
  email?: string;
}

export interface BatchCheck {
  rowErrors: BatchRowErrors[];
  fixedPasswordError?: string;
  ok: boolean;
}

export const emptyRow = (): BatchRowDraft => ({ displayName: '', email: '' });

function rowErrors(row: BatchRowDraft): BatchRowErrors {
  const errors: BatchRowErrors = {};
  if (!row.displayName.trim()) errors.displayName = 'team_page.batch.name_required';
  const email = row.email.trim();
  if (email && !EMAIL_PATTERN.test(email)) errors.email = 'new.register.form.email_invalid';
  return errors;
}

function fixedPasswordMessage(mode: PasswordMode, fixedPassword: string): string | undefined {
  if (mode !== 'FIXED') return undefined;
  if (!fixedPassword) return 'team_page.error_fixed_password_required';
  if (fixedPassword.length < MIN_FIXED_PASSWORD) return 'team_page.error_fixed_password_short';
  return characterCount(fixedPassword) > FIXED_PASSWORD_MAX ? 'team_page.error_fixed_password_long' : undefined;
}

/** Runs every check at once, so all messages can be shown together (translation keys). */
export function checkBatch(rows: BatchRowDraft[], mode: PasswordMode, fixedPassword: string): BatchCheck {
  const errors = rows.map(rowErrors);
  const fixedPasswordError = fixedPasswordMessage(mode, fixedPassword);
  const ok = !fixedPasswordError && errors.every((e) => !e.displayName && !e.email);
  return { rowErrors: errors, fixedPasswordError, ok };
}

/** The request body: trimmed values, no empty e-mails, the fixed password only in FIXED mode. */
export function batchRequest(rows: BatchRowDraft[], mode: PasswordMode, fixedPassword: string): BatchRequest {
  const items = rows.map((row) => {
    const email = row.email.trim();
    return email ? { display_name: row.displayName.trim(), email } : { display_name: row.displayName.trim() };
  });
  return mode === 'FIXED' ? { items, password_mode: mode, fixed_password: fixedPassword } : { items, password_mode: mode };
}
