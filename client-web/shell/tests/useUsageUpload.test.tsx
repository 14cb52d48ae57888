import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../api/storage';
import { json, renderApp, serviceStub } from './renderApp';
import { SpoolStandIn, spooledRecords } from './spoolStandIn';

const USAGE_POST = (r: { url: string; method: string }) => r.method === 'POST' && r.url.endsWith('/api/v1/usage/records');

function openSignedIn(inHost: boolean) {
  const spool = new SpoolStandIn();
  spool.add('41', spooledRecords(2));
  if (inHost) Object.defineProperty(window, '__ZEMKO__', { value: { invoke: spool.invoke.bind(spool) }, configurable: true });
  const service = serviceStub((_method, path) => json(path.startsWith('/api/v1/usage/records') ? 201 : 200, {}));
  vi.stubGlobal('fetch', service.fetchStub);
  saveSession('tok', { id: 41, email: 'ann@example.com' });
  const view = renderApp('/main/nowhere');
  return { spool, service, view };
}

afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(window, '__ZEMKO__');
});

describe('usage upload in the signed-in area', () => {
  it('tells the host who signed in, uploads their records, and says nobody after sign-out', async () => {
    const { spool, service, view } = openSignedIn(true);
    await waitFor(() => expect(spool.pending('41')).toEqual([]));
    expect(service.requests.filter(USAGE_POST)).toHaveLength(1);
    expect(spool.users).toEqual(['41']);
    const user = userEvent.setup();
    await user.click(screen.getByTestId('user-menu'));
    await user.click(await screen.findByRole('menuitem', { name: '退出登录' }));
    await waitFor(() => expect(view.router.state.location.pathname).toBe('/auth'));
    await waitFor(() => expect(spool.users).toEqual(['41', null]));
  });

  it('does nothing in a browser, where there is no host', async () => {
    const { service } = openSignedIn(false);
    await screen.findByTestId('user-menu');
    // As long as the host case needs to have posted.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(service.requests.filter(USAGE_POST)).toEqual([]);
    expect(service.requests.filter((r) => r.url.includes('/usage/'))).toEqual([]);
  });
});
