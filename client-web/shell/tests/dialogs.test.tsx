import { MantineProvider } from '@mantine/core';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../api/storage';
import { openConfirm } from '../dialogs';
import { Overlays } from '../Overlays';
import { theme } from '../theme';
import { json, renderApp, serviceStub } from './renderApp';

describe('confirmations', () => {
  // The dialog manager arrives after the first frame; nothing has mounted it yet in this file.
  it('asked before the dialog manager listens, opens once it does and acts on confirm', async () => {
    const onConfirm = vi.fn();
    openConfirm({ title: 'Hint', body: 'Switch?', confirmLabel: 'Yes', cancelLabel: 'No', onConfirm });
    render(
      <MantineProvider theme={theme}>
        <Overlays />
      </MantineProvider>,
    );
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Switch?');
    await userEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('closes, without acting, when the page that asked is left by Back', async () => {
    saveSession('tok', { id: 1, email: 'owner@example.com' });
    vi.stubGlobal('fetch', serviceStub(() => json(200, { items: [], total: 0, page: 1, totalPages: 1 })).fetchStub);
    const { router } = renderApp('/main');
    await act(() => router.navigate('/main/team'));
    const onConfirm = vi.fn();
    openConfirm({ title: 'Hint', body: 'Remove?', confirmLabel: 'Yes', cancelLabel: 'No', onConfirm });
    expect(await screen.findByText('Remove?')).toBeInTheDocument();
    await act(() => router.navigate(-1));
    await waitFor(() => expect(screen.queryByText('Remove?')).toBeNull());
    expect(router.state.location.pathname).toBe('/main');
    expect(onConfirm).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
