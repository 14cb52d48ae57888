import { MantineProvider } from '@mantine/core';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { openConfirm } from '../dialogs';
import { Overlays } from '../Overlays';
import { theme } from '../theme';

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
});
