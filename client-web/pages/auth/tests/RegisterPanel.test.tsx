import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';

afterEach(() => vi.unstubAllGlobals());

/** Preview answers are held until the test releases them, to observe the checking state. */
function stubService(previews: Record<string, () => Response>) {
  const pending: (() => void)[] = [];
  const stub = serviceStub((method, path) => {
    const query = new URLSearchParams(path.split('?')[1] ?? '');
    if (path.startsWith('/api/v1/team/invites/preview')) {
      const answer = previews[query.get('token') ?? query.get('code') ?? ''] ?? (() => json(404, { error: 'invalid_invite' }));
      return new Promise<Response>((resolve) => pending.push(() => resolve(answer())));
    }
    if (method === 'POST' && path === '/api/v1/auth/register') return json(200, { token: 'tk', user: { id: 3 } });
    return json(404, { error: 'not_found' });
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  const release = async () => {
    await waitFor(() => expect(pending.length).toBeGreaterThan(0));
    await act(async () => pending.splice(0).forEach((go) => go()));
  };
  return { ...stub, release };
}

const alertState = () => screen.queryByTestId('invite-alert')?.getAttribute('data-state') ?? 'idle';

describe('invitation by link', () => {
  it.each([
    [{ company_name: 'Acme', owner_display_name: 'Olga', role: 'admin' }, '加入 Acme 的团队', '管理员'],
    [{ company_name: '', owner_display_name: 'Olga', role: 'member' }, '加入 Olga 的团队', '成员'],
    [{ company_name: '', owner_display_name: '', role: 'member' }, '加入 邀请人 的团队', '成员'],
  ])('shows checking, then the team of %o', async (preview, title, role) => {
    const stub = stubService({ TOK: () => json(200, preview) });
    renderApp('/auth?invite=TOK');
    expect(await screen.findByText('正在验证邀请…')).toBeInTheDocument();
    await stub.release();
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(role)).toBeInTheDocument();
    expect(screen.getByTestId('register-submit')).toHaveTextContent('注册并加入团队');
    expect(screen.queryByTestId('toggle-invite-code')).toBeNull();
    expect(stub.requests[0]).toMatchObject({ method: 'GET', url: expect.stringContaining('/api/v1/team/invites/preview?token=TOK') });
  });

  it('shows an unusable invitation and returns to a plain registration when closed', async () => {
    const stub = stubService({});
    const user = userEvent.setup();
    const { router } = renderApp('/auth?invite=BAD');
    await stub.release();
    expect(await screen.findByText('邀请不可用： 邀请无效或已失效，请联系邀请人重新发送')).toBeInTheDocument();
    await user.click(screen.getByTestId('invite-alert').querySelector('button') as HTMLButtonElement);
    expect(alertState()).toBe('idle');
    expect(router.state.location.search).toBe('');
    expect(screen.getByTestId('register-submit')).toHaveTextContent('注册主账号');
    expect(screen.getByText('注册', { selector: 'h2' })).toBeInTheDocument();
  });

  it('drops the answer for a link that was replaced', async () => {
    const stub = stubService({ OLD: () => json(200, { company_name: 'Old Co', role: 'member' }), NEW: () => json(404, { error: 'invalid_invite' }) });
    const { router } = renderApp('/auth?invite=OLD');
    await waitFor(() => expect(stub.requests).toHaveLength(1));
    await act(() => router.navigate('/auth?invite=NEW'));
    await waitFor(() => expect(stub.requests).toHaveLength(2));
    await stub.release();
    await waitFor(() => expect(alertState()).toBe('invalid'));
    expect(screen.queryByText('加入 Old Co 的团队')).toBeNull();
  });
});

describe('invitation by code', () => {
  async function openCodeRow() {
    const user = userEvent.setup();
    renderApp('/auth?code=x');
    await user.click(await screen.findByTestId('toggle-invite-code'));
    return user;
  }

  it.each(['', '   '])('refuses an empty code "%s" without a request', async (code) => {
    const stub = stubService({});
    const user = await openCodeRow();
    if (code) await user.type(screen.getByTestId('invite-code'), code);
    await user.click(screen.getByTestId('invite-code-apply'));
    expect(await screen.findByText('请输入邀请码')).toBeInTheDocument();
    expect(stub.requests).toEqual([]);
    await user.type(screen.getByTestId('invite-code'), 'A');
    expect(screen.queryByText('请输入邀请码')).toBeNull();
  });

  it('registers into the team with a verified code', async () => {
    const stub = stubService({ ABCD2345: () => json(200, { company_name: 'Acme', role: 'member' }) });
    const user = await openCodeRow();
    await user.type(screen.getByTestId('invite-code'), ' ABCD2345 ');
    await user.click(screen.getByTestId('invite-code-apply'));
    await stub.release();
    expect(await screen.findByText('加入 Acme 的团队')).toBeInTheDocument();
    expect(screen.queryByTestId('invite-code')).toBeNull();
    await user.type(screen.getByTestId('register-email'), 'new@b.co');
    await user.type(screen.getByTestId('register-password'), '        ');
    await user.type(screen.getByTestId('register-confirm'), '        ');
    await user.click(screen.getByTestId('register-submit'));
    await waitFor(() => expect(stub.requests).toHaveLength(2));
    expect(stub.requests[1].body).toEqual({
      email: 'new@b.co',
      password: '        ',
      display_name: '',
      company_name: '',
      invite_code: 'ABCD2345',
    });
  });

  it('keeps the code row after a refused code', async () => {
    const stub = stubService({});
    const user = await openCodeRow();
    await user.type(screen.getByTestId('invite-code'), 'WRONG123');
    await user.click(screen.getByTestId('invite-code-apply'));
    await stub.release();
    await waitFor(() => expect(alertState()).toBe('invalid'));
    expect(screen.getByTestId('invite-code')).toHaveValue('WRONG123');
  });
});

describe('registration validation', () => {
  it.each([
    { email: '', password: 'longenough', confirm: 'longenough', message: '请输入账号' },
    { email: 'bad', password: 'longenough', confirm: 'longenough', message: '邮箱格式不正确' },
    { email: 'a@b.co', password: '1234567', confirm: '1234567', message: '密码至少 8 位' },
    { email: 'a@b.co', password: 'longenough', confirm: 'longenougH', message: '两次密码不一致' },
  ])('refuses $email / $password / $confirm with $message', async ({ email, password, confirm, message }) => {
    const stub = stubService({});
    const user = userEvent.setup();
    renderApp('/auth?code=x');
    if (email) await user.type(await screen.findByTestId('register-email'), email);
    await user.type(await screen.findByTestId('register-password'), password);
    await user.type(screen.getByTestId('register-confirm'), confirm);
    await user.click(screen.getByTestId('register-submit'));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(stub.requests).toEqual([]);
  });
});
