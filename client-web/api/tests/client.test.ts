import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiRequest, type ApiRequestOptions } from '../client';
import { API_ORIGIN } from '../config';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function stubFetch(answer: () => Promise<Response>): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: init.method ?? 'GET',
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body,
    });
    return answer();
  });
  return sent;
}

const respond = (status: number, body: string) => () => Promise.resolve(new Response(status === 204 ? null : body, { status }));

afterEach(() => vi.unstubAllGlobals());

describe('apiRequest request shape', () => {
  const cases: { name: string; token?: string; options?: ApiRequestOptions; headers: Record<string, string>; method: string; body: unknown }[] = [
    { name: 'GET without token sends no headers', headers: {}, method: 'GET', body: undefined },
    { name: 'stored token becomes a bearer header', token: 'tok', headers: { Authorization: 'Bearer tok' }, method: 'GET', body: undefined },
    { name: 'auth false sends no token although one is stored', token: 'tok', options: { auth: false }, headers: {}, method: 'GET', body: undefined },
    {
      name: 'a body adds the JSON content type',
      token: 'tok',
      options: { method: 'POST', body: { a: 1 } },
      headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' },
      method: 'POST',
      body: '{"a":1}',
    },
    {
      name: 'further headers go along',
      token: 'tok',
      options: { method: 'POST', body: {}, headers: { 'Idempotency-Key': 'k1' } },
      headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json', 'Idempotency-Key': 'k1' },
      method: 'POST',
      body: '{}',
    },
    { name: 'DELETE without body has no content type', options: { method: 'DELETE' }, headers: {}, method: 'DELETE', body: undefined },
  ];

  it.each(cases)('$name', async ({ token, options, headers, method, body }) => {
    if (token) localStorage.setItem('zemko.token', token);
    const sent = stubFetch(respond(200, '{}'));
    await apiRequest('/api/v1/x', options);
    expect(sent).toEqual([{ url: `${API_ORIGIN}/api/v1/x`, method, headers, body }]);
  });
});

describe('apiRequest outcomes', () => {
  const cases: { name: string; answer: () => Promise<Response>; code?: string; status?: number; value?: unknown }[] = [
    { name: 'JSON body of a 2xx is the result', answer: respond(201, '{"id":3}'), value: { id: 3 } },
    { name: 'empty 200 body resolves with no value', answer: respond(200, ''), value: undefined },
    { name: '204 resolves with no value', answer: respond(204, ''), value: undefined },
    { name: 'non-JSON 200 resolves with no value', answer: respond(200, 'ok'), value: undefined },
    { name: 'error member names the code', answer: respond(500, '{"error":"forbidden"}'), code: 'forbidden', status: 500 },
    { name: 'HTML failure becomes http_ + status', answer: respond(502, '<html>bad</html>'), code: 'http_502', status: 502 },
    { name: 'null error member falls back to http_', answer: respond(400, '{"error":null}'), code: 'http_400', status: 400 },
    { name: 'array body falls back to http_', answer: respond(409, '["error"]'), code: 'http_409', status: 409 },
    { name: 'empty error string is kept', answer: respond(422, '{"error":""}'), code: '', status: 422 },
    { name: 'a 401 with another code keeps the session', answer: respond(401, '{"error":"invalid_credentials"}'), code: 'invalid_credentials', status: 401 },
    { name: 'transport failure is network_error/0', answer: () => Promise.reject(new TypeError('Failed to fetch')), code: 'network_error', status: 0 },
  ];

  it.each(cases)('$name', async ({ answer, code, status, value }) => {
    localStorage.setItem('zemko.token', 'tok');
    stubFetch(answer);
    const outcome = apiRequest('/api/v1/x');
    if (code === undefined) {
      await expect(outcome).resolves.toEqual(value);
      return;
    }
    const error = await outcome.then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code, status, message: code });
    expect(localStorage.getItem('zemko.token')).toBe('tok');
  });

  it('sends once and never retries a failure', async () => {
    const sent = stubFetch(respond(503, ''));
    await expect(apiRequest('/api/v1/x')).rejects.toMatchObject({ code: 'http_503' });
    expect(sent).toHaveLength(1);
  });
});

describe('the wait a refusal asks for', () => {
  it.each([
    { name: 'whole seconds are read', header: '7', seconds: 7 },
    { name: 'spaces around them are ignored', header: ' 30 ', seconds: 30 },
    { name: 'a date is not read', header: 'Wed, 21 Oct 2026 07:28:00 GMT', seconds: undefined },
    { name: 'a negative value is not read', header: '-5', seconds: undefined },
    { name: 'no header, no wait', header: undefined, seconds: undefined },
  ])('$name', async ({ header, seconds }) => {
    const headers: Record<string, string> = header === undefined ? {} : { 'Retry-After': header };
    stubFetch(() => Promise.resolve(new Response('{"error":"rate_limited"}', { status: 429, headers })));
    const error = await apiRequest('/api/v1/x').catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'rate_limited', status: 429 });
    expect((error as ApiError).retryAfterSeconds).toBe(seconds);
  });
});

describe('a session the service has ended', () => {
  const REMEMBERED = '{"authId":"ann@example.com","password":"v1.x.y"}';

  function signedIn() {
    localStorage.setItem('zemko.token', 'tok');
    localStorage.setItem('zemko.user', '{"id":1}');
    localStorage.setItem('zemko.remember-credential', REMEMBERED);
    const ended = vi.fn();
    window.addEventListener('zemko:session-ended', ended);
    return ended;
  }

  it('is cleared and announced, keeping the remembered credential', async () => {
    const ended = signedIn();
    stubFetch(respond(401, '{"error":"unauthorized"}'));
    await expect(apiRequest('/api/v1/x')).rejects.toMatchObject({ code: 'unauthorized', status: 401 });
    expect(localStorage.getItem('zemko.token')).toBeNull();
    expect(localStorage.getItem('zemko.user')).toBeNull();
    expect(localStorage.getItem('zemko.remember-credential')).toBe(REMEMBERED);
    expect(ended).toHaveBeenCalledTimes(1);
    window.removeEventListener('zemko:session-ended', ended);
  });

  it('is announced for a signed-in call sent after signing out in another tab', async () => {
    const ended = signedIn();
    localStorage.removeItem('zemko.token');
    stubFetch(respond(401, '{"error":"unauthorized"}'));
    await expect(apiRequest('/api/v1/x')).rejects.toMatchObject({ code: 'unauthorized' });
    expect(ended).toHaveBeenCalledTimes(1);
    window.removeEventListener('zemko:session-ended', ended);
  });

  it.each([
    { name: 'a call without the token', options: { auth: false }, newToken: undefined },
    { name: 'a refusal that arrives after a newer sign-in', options: {}, newToken: 'newer' },
  ])('is left alone for $name', async ({ options, newToken }) => {
    const ended = signedIn();
    vi.stubGlobal('fetch', async () => {
      if (newToken) localStorage.setItem('zemko.token', newToken);
      return new Response('{"error":"unauthorized"}', { status: 401 });
    });
    await expect(apiRequest('/api/v1/x', options as ApiRequestOptions)).rejects.toMatchObject({ code: 'unauthorized' });
    expect(localStorage.getItem('zemko.token')).toBe(newToken ?? 'tok');
    expect(ended).not.toHaveBeenCalled();
    window.removeEventListener('zemko:session-ended', ended);
  });
});
