import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { publishUserUpdate, saveSession } from '../../api/storage';
import { filteredAuthSearch } from '../routeGuards';
import { renderApp } from './renderApp';

function signIn() {
  saveSession('tok', { id: 1, email: 'ann@example.com', display_name: 'Ann' });
}

describe('route table', () => {
  it.each([
    ['no session', false],
    ['a stored session', true],
  ])('"/" opens the sign-in page with %s', async (_name, withToken) => {
    if (withToken) signIn();
    const { router } = renderApp('/');
    await waitFor(() => expect(router.state.location.pathname).toBe('/auth'));
    expect(await screen.findByText('欢迎回来')).toBeInTheDocument();
  });

  it.each(['/main', '/main/team', '/main/accountsetting', '/main/nowhere'])('%s without a token goes to /auth', async (path) => {
    const { router } = renderApp(path);
    await waitFor(() => expect(router.state.location.pathname).toBe('/auth'));
  });

  it('checks the token again when moving between signed-in pages', async () => {
    signIn();
    const { router } = renderApp('/main');
    await screen.findByTestId('user-menu');
    localStorage.removeItem('zemko.token');
    await act(() => router.navigate('/main/team?x=1'));
    expect(router.state.location.pathname).toBe('/auth');
    expect(router.state.location.search).toBe('');
  });

  it('shows Not Found inside the frame below /main and plainly elsewhere', async () => {
    signIn();
    const { router } = renderApp('/main/nowhere');
    expect(await screen.findByText('Not Found')).toBeInTheDocument();
    expect(screen.getByTestId('user-menu')).toBeInTheDocument();
    await act(() => router.navigate('/elsewhere'));
    expect(screen.getByText('Not Found')).toBeInTheDocument();
    expect(screen.queryByTestId('user-menu')).toBeNull();
  });

  it.each([
    ['?invite=abc&code=XY12&utm=1', '?invite=abc&code=XY12'],
    ['?invite=&code=Q', '?code=Q'],
    ['?foo=bar', ''],
    ['', ''],
  ])('sign-in search %s keeps %s', (given, kept) => {
    expect(filteredAuthSearch(given)).toBe(kept);
  });

  it('drops other search values from /auth', async () => {
    const { router } = renderApp('/auth?code=&foo=1');
    await waitFor(() => expect(router.state.location.search).toBe(''));
    expect(router.state.location.pathname).toBe('/auth');
  });
});

describe('frame', () => {
  it('marks the tile of the current path and follows the user name', async () => {
    signIn();
    renderApp('/main/localsetting');
    expect(await screen.findByTestId('local-settings')).toBeInTheDocument();
    const active = document.querySelectorAll('.qv-sidebar-icon.active');
    expect([...active].map((e) => e.getAttribute('data-entry'))).toEqual(['settings']);
    expect(screen.getByTestId('user-menu-name')).toHaveTextContent('Ann');
    act(() => publishUserUpdate({ id: 1, email: 'ann@example.com', display_name: '' }));
    expect(screen.getByTestId('user-menu-name')).toHaveTextContent('ann@example.com');
    expect(screen.getByText('v0.0.1')).toBeInTheDocument();
  });

  it('opens the local settings page from the user menu', async () => {
    signIn();
    const { router } = renderApp('/main/team');
    fireEvent.click(await screen.findByTestId('user-menu'));
    fireEvent.click(await screen.findByRole('menuitem', { name: '本地设置' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/main/localsetting'));
    expect(await screen.findByTestId('local-settings')).toBeInTheDocument();
  });

  it('names the page shown in the document title, and only the app on sign-in', async () => {
    signIn();
    const { router } = renderApp('/main/localsetting');
    await waitFor(() => expect(document.title).toBe('设置 - Zemko'));
    await act(() => router.navigate('/main/team'));
    await waitFor(() => expect(document.title).toBe('团队 - Zemko'));
    await act(() => router.navigate('/auth'));
    await waitFor(() => expect(document.title).toBe('Zemko'));
  });
});
