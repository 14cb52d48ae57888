import { describe, expect, it } from 'vitest';
import { batchRequest, checkBatch, type BatchRowDraft } from '../batch/batchForm';

const row = (displayName: string, email = ''): BatchRowDraft => ({ displayName, email });

describe('batch checks', () => {
  it('reports every failing row and the fixed password at once', () => {
    const result = checkBatch([row('   '), row('Bo', 'not-mail'), row('Cy', ' cy@x.io ')], 'FIXED', '1234567');
    expect(result.ok).toBe(false);
    expect(result.rowErrors).toEqual([
      { displayName: 'team_page.batch.name_required' },
      { email: 'new.register.form.email_invalid' },
      {},
    ]);
    expect(result.fixedPasswordError).toBe('team_page.error_fixed_password_short');
  });

  it.each([
    { name: 'random mode ignores a short typed password', mode: 'RANDOM' as const, fixed: '1', error: undefined },
    { name: 'fixed password of 8 characters passes', mode: 'FIXED' as const, fixed: '12345678', error: undefined },
    { name: 'fixed password of 8 spaces passes as typed', mode: 'FIXED' as const, fixed: '        ', error: undefined },
    { name: 'empty fixed password is asked for', mode: 'FIXED' as const, fixed: '', error: 'team_page.error_fixed_password_required' },
    { name: 'a 6-character fixed password is too short', mode: 'FIXED' as const, fixed: '123456', error: 'team_page.error_fixed_password_short' },
    { name: 'a fixed password of 64 characters passes', mode: 'FIXED' as const, fixed: 'p'.repeat(64), error: undefined },
    { name: 'a fixed password of 65 characters is too long', mode: 'FIXED' as const, fixed: 'p'.repeat(65), error: 'team_page.error_fixed_password_long' },
    { name: 'characters beyond the BMP count once', mode: 'FIXED' as const, fixed: '😀'.repeat(64), error: undefined },
  ])('$name', ({ mode, fixed, error }) => {
    const result = checkBatch([row('Ann')], mode, fixed);
    expect(result.fixedPasswordError).toBe(error);
    expect(result.ok).toBe(error === undefined);
  });
});

describe('batch body', () => {
  const rows = [row('  Ann  ', '  ann@x.io '), row('Bo', '   ')];

  it('trims values, leaves out empty e-mails and the fixed password in random mode', () => {
    expect(batchRequest(rows, 'RANDOM', 'typed before')).toEqual({
      items: [{ display_name: 'Ann', email: 'ann@x.io' }, { display_name: 'Bo' }],
      password_mode: 'RANDOM',
    });
  });

  it('sends the fixed password as typed in fixed mode', () => {
    expect(batchRequest(rows, 'FIXED', ' pass word ')).toEqual({
      items: [{ display_name: 'Ann', email: 'ann@x.io' }, { display_name: 'Bo' }],
      password_mode: 'FIXED',
      fixed_password: ' pass word ',
    });
  });
});
