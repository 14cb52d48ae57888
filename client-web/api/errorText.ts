import { ApiError } from './client';

export type TranslateFn = (key: string, values?: Record<string, unknown>, defaultText?: string) => string;

/** Notice text for any caught value: the code's catalogue text, else the generic one. */
export function apiErrorText(error: unknown, translate: TranslateFn): string {
  const code = error instanceof ApiError ? error.code : '';
  const generic = translate('apiErrors.generic');
  if (code === '') return generic;
  return translate(`apiErrors.${code}`, undefined, generic);
}
