import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RelayKey } from '../../../api/relayKeys';
import { saveSession } from '../../../api/storage';
import { json, renderApp, serviceStub } from '../../../shell/tests/renderApp';

afterEach(() => vi.unstubAllGlobals());

const KEY = `zrk_${'A'.repeat(43)}`;

/** The account page over a stand-in for the relay-key calls; `refuse` answers a creation instead. */
function openCard(keys: RelayKey[], refuse?: string) {
  saveSession('tok', { id: 1, email: 'ann@x.test' });
  const stub = serviceStub((method, path, body) => {
    if (path !== '/api/v1/relay-keys' && !path.startsWith('/api/v1/relay-keys/')) return json(404, { error: 'not_found' });
    if (method === 'GET') return json(200, { items: keys });
    if (method === 'POST') {
      if (refuse) return json(409, { error: refuse });
      const relayKey = { id: keys.length + 1, name: (body as { name: string }).name, createdAt: 1_700_000_000, lastUsedAt: null };
      keys.push(relayKey);
      return json(201, { relayKey, key: KEY });
    }
    keys.splice(keys.findIndex((key) => path.endsWith(`/${key.id}`)), 1);
    return json(200, { ok: true });
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  renderApp('/main/accountsetting');
  return stub;
}

async function create(name: string) {
  fireEvent.change(await screen.findByTestId('relay-key-name'), { target: { value: name } });
  fireEvent.click(screen.getByTestId('relay-key-create'));
}

describe('relay keys', () => {
  it('shows a new key once: the dialog stays on Escape, and after closing the key is gone', async () => {
    const stub = openCard([]);
    expect(await screen.findByTestId('relay-keys-empty')).toHaveTextContent('还没有中转密钥');
    await create('  Laptop ');
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByTestId('created-relay-key')).toHaveTextContent(KEY);
    expect(stub.requests.find((r) => r.method === 'POST')?.body).toEqual({ name: 'Laptop' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByTestId('created-relay-key')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByTestId('relay-key-done'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await screen.findByTestId('relay-key-row')).toHaveTextContent('Laptop');
    expect(document.body.innerHTML).not.toContain(KEY);
    expect(JSON.stringify({ ...localStorage })).not.toContain(KEY);
  });

  it.each([
    { name: 'a blank name is refused before any request', typed: '   ', refuse: undefined, text: '请输入密钥名称' },
    { name: 'the service refuses a key past the limit', typed: 'One more', refuse: 'relay_key_limit_reached', text: '中转密钥已达上限（20 个）' },
  ])('$name', async ({ typed, refuse, text }) => {
    const stub = openCard([], refuse);
    await create(typed);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(stub.requests.filter((r) => r.method === 'POST')).toHaveLength(refuse ? 1 : 0);
  });

  it('revokes only once confirmed', async () => {
    const stub = openCard([{ id: 4, name: 'Old', createdAt: 1_700_000_000, lastUsedAt: 1_700_000_100 }]);
    fireEvent.click(await screen.findByTestId('relay-key-revoke'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(stub.requests.filter((r) => r.method === 'DELETE')).toEqual([]);
    fireEvent.click(screen.getByTestId('relay-key-revoke'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '吊销' }));
    expect(await screen.findByText('密钥已吊销')).toBeInTheDocument();
    expect(stub.requests.filter((r) => r.method === 'DELETE').map((r) => new URL(r.url).pathname)).toEqual(['/api/v1/relay-keys/4']);
    expect(await screen.findByTestId('relay-keys-empty')).toBeInTheDocument();
  });
});
