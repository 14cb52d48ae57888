import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiAccountCredential } from '../../../api/credentials';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';
import { account, fakeService } from './fakeAccounts';

afterEach(() => vi.unstubAllGlobals());

const NONE: AiAccountCredential = { set: false, kind: null, baseUrl: null, lastFour: null, setAt: null, setBy: null };
const SET: AiAccountCredential = { set: true, kind: 'API_KEY', baseUrl: null, lastFour: 'WXYZ', setAt: 1_700_000_000, setBy: { id: 1, email: 'owner@x.test' } };

function actions(role: 'owner' | 'admin') {
  return { role, manage_members: true, change_members: [], change_roles: [], invite_roles: [], manage_ai_accounts: true, view_usage: true, view_team_usage: true, view_events: true, delete_account: role === 'owner' };
}

/** The list with one remote-sync account; `put` answers a credential change. */
function openList(role: 'owner' | 'admin', stored: AiAccountCredential, put: () => Response) {
  saveSession('tok', { id: 1, email: 'owner@x.test' });
  const accounts = fakeService({ accounts: [account(7, { name: 'Team Codex', usageScope: 'CLOUD_SYNC' })], trashed: [], binds: [] });
  const stub = serviceStub((method, path, body) => {
    if (path === '/api/v1/me/permissions') return json(200, actions(role));
    if (path === '/api/v1/ai-accounts/7/credential') {
      if (method === 'GET') return json(200, { credential: stored });
      if (method === 'PUT') return put();
    }
    return accounts(method, path, body);
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  renderApp('/main');
  return stub;
}

async function authorize() {
  const row = (await screen.findByText('Team Codex')).closest('tr') as HTMLElement;
  await waitFor(() => expect(within(row).getByTestId('share-readiness')).toBeInTheDocument());
  fireEvent.click(within(row).getByTestId('authorize'));
  return screen.findByTestId('credential-section');
}

describe('credential section', () => {
  it('keeps the typed secret and says why when the service refuses it', async () => {
    const stub = openList('owner', NONE, () => json(400, { error: 'invalid_secret' }));
    const section = await authorize();
    const field = await within(section).findByTestId('credential-secret');
    await waitFor(() => expect(field).toHaveFocus());
    fireEvent.change(field, { target: { value: 'sk-refused-0123456789' } });
    fireEvent.click(within(section).getByTestId('credential-save'));
    expect(await screen.findByText('密钥应为 16–4096 个可打印字符，且不含空格')).toBeInTheDocument();
    expect(field).toHaveValue('sk-refused-0123456789');
    expect(stub.requests.find((r) => r.method === 'PUT')?.body).toEqual({ secret: 'sk-refused-0123456789', kind: 'API_KEY' });
  });

  it('shows an admin the state and removal, but no field for the secret', async () => {
    openList('admin', SET, () => json(403, { error: 'forbidden' }));
    const section = await authorize();
    expect(await within(section).findByTestId('credential-state')).toHaveTextContent('已设置 · 尾号 WXYZ');
    expect(within(section).getByTestId('credential-set-by')).toHaveTextContent('owner@x.test');
    expect(within(section).getByTestId('credential-remove')).toBeInTheDocument();
    expect(within(section).queryByTestId('credential-secret')).toBeNull();
  });
});
