import { redirect, type LoaderFunctionArgs } from 'react-router-dom';
import { getToken } from '../api/storage';

const AUTH_SEARCH_KEYS = ['invite', 'code'] as const;

/** The sign-in route keeps only non-empty `invite` and `code` search values. */
export function filteredAuthSearch(search: string): string {
  const given = new URLSearchParams(search);
  const kept = new URLSearchParams();
  for (const key of AUTH_SEARCH_KEYS) {
    const value = given.get(key);
    if (value) kept.set(key, value);
  }
  const text = kept.toString();
  return text ? `?${text}` : '';
}

export function authLoader({ request }: LoaderFunctionArgs): Response | null {
  const url = new URL(request.url);
  const search = filteredAuthSearch(url.search);
  return search === url.search ? null : redirect(`/auth${search}`);
}

/** Everything below "/main" needs a stored token; the service is not asked. */
export function requireToken(): Response | null {
  return getToken() ? null : redirect('/auth');
}
