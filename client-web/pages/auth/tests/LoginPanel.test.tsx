import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadRememberedCredential, saveRememberedCredential } from '../../../api/rememberedCredential';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';

afterEach(() => vi.unstubAllGlobals());

function stubLogin() {
  const stub = serviceStub(() => json(200, { token: 'tk', user: { id: 1, email: 'a@b.co' } }));
  vi.stubGlobal('fetch', stub.fetchStub);
  return stub;
}

async function fillLogin(kind: 'email' | 'sub_account', authId: string, password: string) {
  const user = userEvent.setup();
  renderApp('/auth');
  if (kind === 'sub_account') await user.click(await screen.findByText('子账号'));
  const authField = await screen.findByTestId('login-auth-id');
  if (authId) await user.type(authField, authId);
  if (password) await user.type(screen.getByTestId('login-password'), password);
  await user.click(screen.getByTestId('login-submit'));
  return user;
}

describe('sign-in validation', () => {
  it.each([
    { kind: 'email' as const, authId: '', password: '', messages: ['请输入账号', '请输入您的密码'] },
    { kind: 'email' as const, authId: '   ', password: 'pw', messages: ['请输入账号'] },
    { kind: 'email' as const, authId: 'ann', password: 'pw', messages: ['邮箱格式不正确'] },
    { kind: 'email' as const, authId: 'a@b', password: 'pw', messages: ['邮箱格式不正确'] },
    { kind: 'sub_account' as const, authId: '', password: 'pw', messages: ['请输入账号'] },
  ])('$kind "$authId" / "$password" shows $messages and sends nothing', async ({ kind, authId, password, messages }) => {
    const stub = stubLogin();
    await fillLogin(kind, authId, password);
    for (const message of messages) expect(await screen.findByText(message)).toBeInTheDocument();
    expect(stub.requests).toEqual([]);
  });

  it.each([
    { name: 'a sub-account name without "@" and surrounding spaces', authId: '  worker1 ', password: '  pass word  ' },
    { name: 'a password of eight spaces', authId: 'worker1', password: '        ' },
  ])('signs in with $name, trimming only the name', async ({ authId, password }) => {
    const stub = stubLogin();
    await fillLogin('sub_account', authId, password);
    await waitFor(() => expect(stub.requests).toHaveLength(1));
    expect(stub.requests[0].body).toEqual({ email: authId.trim(), password });
  });

  it('clears a message when the field is edited', async () => {
    stubLogin();
    const user = await fillLogin('email', 'ann', 'pw');
    expect(await screen.findByText('邮箱格式不正确')).toBeInTheDocument();
    await user.type(screen.getByTestId('login-auth-id'), 'x');
    expect(screen.queryByText('邮箱格式不正确')).toBeNull();
  });
});

describe('remembered credential on the sign-in form', () => {
  it('fills the form when the page opens and again when the kind changes', async () => {
    await saveRememberedCredential({ authId: 'kept@b.co', password: 'kept-pass' });
    const user = userEvent.setup();
    renderApp('/auth');
    await waitFor(() => expect(screen.getByTestId('login-auth-id')).toHaveValue('kept@b.co'));
    expect(screen.getByTestId('login-remember')).toBeChecked();
    await user.clear(screen.getByTestId('login-auth-id'));
    await user.type(screen.getByTestId('login-auth-id'), 'other');
    await user.click(screen.getByText('子账号'));
    await waitFor(() => expect(screen.getByTestId('login-auth-id')).toHaveValue('kept@b.co'));
    expect(screen.getByTestId('login-password')).toHaveValue('kept-pass');
  });

  it('keeps a password with surrounding spaces exactly', async () => {
    const stub = stubLogin();
    const user = userEvent.setup();
    const { router } = renderApp('/auth');
    await user.type(await screen.findByTestId('login-auth-id'), ' kept@b.co ');
    await user.type(screen.getByTestId('login-password'), '  Passw0rd!  ');
    await user.click(screen.getByTestId('login-remember'));
    await user.click(screen.getByTestId('login-submit'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/main'));
    expect(stub.requests[0].body).toEqual({ email: 'kept@b.co', password: '  Passw0rd!  ' });
    await expect(loadRememberedCredential()).resolves.toEqual({ authId: 'kept@b.co', password: '  Passw0rd!  ' });
  });

  it('is removed by a sign-in without the remember box', async () => {
    await saveRememberedCredential({ authId: 'kept@b.co', password: 'kept-pass' });
    const stub = stubLogin();
    const user = userEvent.setup();
    const { router } = renderApp('/auth');
    await waitFor(() => expect(screen.getByTestId('login-remember')).toBeChecked());
    await user.click(screen.getByTestId('login-remember'));
    await user.click(screen.getByTestId('login-submit'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/main'));
    expect(stub.requests[0].body).toEqual({ email: 'kept@b.co', password: 'kept-pass' });
    expect(localStorage.getItem('zemko.remember-credential')).toBeNull();
  });
});
