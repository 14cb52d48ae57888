import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { ApiError } from '../client';
import { apiErrorText } from '../errorText';

describe('apiErrorText', () => {
  const generic = '操作失败，请稍后重试';
  it.each([
    ['a known code', new ApiError('email_taken', 409), '该邮箱已注册，请直接登录'],
    ['the client-made network code', new ApiError('network_error', 0), '网络异常，请稍后重试'],
    ['an unknown code', new ApiError('no_such_code', 400), generic],
    ['an http_ code', new ApiError('http_502', 502), generic],
    ['an empty code', new ApiError('', 422), generic],
    ['a plain Error', new Error('email_taken'), generic],
    ['a string', 'forbidden', generic],
    ['undefined', undefined, generic],
  ])('%s', (_name, error, text) => {
    expect(apiErrorText(error, translate)).toBe(text);
  });
});
