import { afterEach, describe, expect, it, vi } from 'vitest';
import { getStoredUser, getToken } from '../storage';
import { login, logout, register } from '../session';

interface Sent {
  url: string;
  init: RequestInit;
}

function stubFetch(answer: () => Promise<Response>): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, init });
    return answer();
  });
  return sent;
}

const json = (status: number, body: unknown) => () => Promise.resolve(new Response(JSON.stringify(body), { status }));

afterEach(() => vi.unstubAllGlobals());

describe('register body', () => {
  it.each([
    {
      name: 'main account sends empty optional names and no invitation',
      fields: { email: 'a@b.co', password: 'p' },
      body: { email: 'a@b.co', password: 'p', display_name: '', company_name: '' },
    },
    {
      name: 'token only',
      fields: { email: 'a@b.co', password: 'p', displayName: 'A', companyName: 'C', inviteToken: 'T' },
      body: { email: 'a@b.co', password: 'p', display_name: 'A', company_name: 'C', invite_token: 'T' },
    },
    {
      name: 'code only',
      fields: { email: 'a@b.co', password: 'p', inviteCode: 'ABCD1234' },
      body: { email: 'a@b.co', password: 'p', display_name: '', company_name: '', invite_code: 'ABCD1234' },
    },
  ])('$name', async ({ fields, body }) => {
    const sent = stubFetch(json(200, { token: 'tk', user: { id: 1 } }));
    await register(fields);
    expect(JSON.parse(sent[0].init.body as string)).toEqual(body);
    expect(sent[0].init.headers).not.toHaveProperty('Authorization');
  });
});

describe('login', () => {
  it('stores token and user only after success', async () => {
    localStorage.setItem('zemko.token', 'old');
    stubFetch(json(401, { error: 'invalid_credentials' }));
    await expect(login('a@b.co', 'x')).rejects.toMatchObject({ code: 'invalid_credentials' });
    expect(getToken()).toBe('old');

    const sent = stubFetch(json(200, { token: 'new', user: { id: 5, email: 'a@b.co' } }));
    await expect(login('a@b.co', 'x')).resolves.toEqual({ id: 5, email: 'a@b.co' });
    expect(sent[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(getToken()).toBe('new');
    expect(getStoredUser()).toEqual({ id: 5, email: 'a@b.co' });
  });
});

describe('logout', () => {
  it('clears the session even when the service is unreachable', async () => {
    localStorage.setItem('zemko.token', 'tok');
    localStorage.setItem('zemko.user', '{"id":1}');
    localStorage.setItem('zemko.remember-credential', '{"authId":"a","password":"x"}');
    const sent = stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(logout()).resolves.toBeUndefined();
    expect(sent[0].init.headers).toEqual({ Authorization: 'Bearer tok' });
    expect(getToken()).toBeUndefined();
    expect(localStorage.getItem('zemko.user')).toBeNull();
    expect(localStorage.getItem('zemko.remember-credential')).not.toBeNull();
  });
});
