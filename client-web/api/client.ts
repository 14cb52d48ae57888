import { API_ORIGIN } from './config';
import { endExpiredSession, getToken } from './storage';

/** The one error value of every service call. */
export class ApiError extends Error {
  readonly code: string;
  readonly status: number;
  /** Seconds the service asked to wait before trying again (`Retry-After`), when it named them. */
  readonly retryAfterSeconds?: number;

  constructor(code: string, status: number, retryAfterSeconds?: number) {
    super(code);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
    this.retryAfterSeconds = retryAfterSeconds;
  }
}

export interface ApiRequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  body?: unknown;
  auth?: boolean;
  /** Further request headers, such as `Idempotency-Key`. */
  headers?: Record<string, string>;
  /** Answers a successful body as text instead of parsed JSON (an export file). */
  text?: boolean;
}

function requestHeaders(options: ApiRequestOptions, token: string | undefined): Record<string, string> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

async function bodyText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}

function parsedBody(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function failureCode(status: number, body: unknown): string {
  if (body !== null && typeof body === 'object' && !Array.isArray(body)) {
    const error = (body as { error?: unknown }).error;
    if (error !== undefined && error !== null) return String(error);
  }
  return `http_${status}`;
}

// Only the delay form (whole seconds); the service never sends a date.
function retryAfterSeconds(response: Response): number | undefined {
  const text = response.headers.get('Retry-After')?.trim() ?? '';
  return /^\d{1,9}$/.test(text) ? Number(text) : undefined;
}

/** The service's answer to a token it no longer accepts. */
const SESSION_OVER = 'unauthorized';

/**
 * Sends one request to the service. No retries and no time-out: every failure reaches the
 * caller as an ApiError. A session the service has ended is also ended here, so that no page
 * goes on showing data it can no longer load.
 */
export async function apiRequest<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
): Promise<T | undefined> {
  const token = options.auth === false ? undefined : getToken();
  let response: Response;
  try {
    response = await fetch(API_ORIGIN + path, {
      method: options.method ?? 'GET',
      headers: requestHeaders(options, token),
      body: options.body !== undefined ? JSON.stringify(options.body) : undefined,
    });
  } catch {
    throw new ApiError('network_error', 0);
  }
  const text = await bodyText(response);
  const body = parsedBody(text);
  if (response.status < 200 || response.status > 299) {
    const code = failureCode(response.status, body);
    // Only the session that sent the refused token ends, a newer sign-in stays; a signed-in call
    // sent with no token at all (signed out in another tab) also leads to sign-in.
    if (code === SESSION_OVER && options.auth !== false && token === getToken()) endExpiredSession();
    throw new ApiError(code, response.status, retryAfterSeconds(response));
  }
  return (options.text ? text : body) as T | undefined;
}
