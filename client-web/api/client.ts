import { API_ORIGIN } from './config';
import { getToken } from './storage';

/** The one error value of every service call. */
export class ApiError extends Error {
  readonly code: string;
  readonly status: number;

  constructor(code: string, status: number) {
    super(code);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
  }
}

export interface ApiRequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  body?: unknown;
  auth?: boolean;
}

function requestHeaders(options: ApiRequestOptions): Record<string, string> {
  const headers: Record<string, string> = {};
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  if (options.auth !== false) {
    const token = getToken();
    if (token) headers.Authorization = `Bearer ${token}`;
  }
  return headers;
}

async function parsedBody(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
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

/**
 * Sends one request to the service. No retries, no time-out and no special
 * handling of any status: every failure reaches the caller as an ApiError.
 */
export async function apiRequest<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
): Promise<T | undefined> {
  let response: Response;
  try {
    response = await fetch(API_ORIGIN + path, {
      method: options.method ?? 'GET',
      headers: requestHeaders(options),
      body: options.body !== undefined ? JSON.stringify(options.body) : undefined,
    });
  } catch {
    throw new ApiError('network_error', 0);
  }
  const body = await parsedBody(response);
  if (response.status < 200 || response.status > 299) {
    throw new ApiError(failureCode(response.status, body), response.status);
  }
  return body as T | undefined;
}
