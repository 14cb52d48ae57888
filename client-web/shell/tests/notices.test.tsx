import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NOTICE_LIMIT, notifyError, notifySuccess } from '../notices';
import { theme } from '../theme';

describe('notice host', () => {
  it('shows at most five notices; the sixth waits until one is closed', async () => {
    render(
      <MantineProvider theme={theme}>
        <Notifications limit={NOTICE_LIMIT} autoClose={false} />
      </MantineProvider>,
    );
    act(() => {
      for (let i = 1; i <= 5; i += 1) notifySuccess(`notice ${i}`);
      notifyError('notice 6');
    });
    expect(await screen.findByText('notice 5')).toBeInTheDocument();
    expect(screen.queryByText('notice 6')).toBeNull();
    const first = screen.getByText('notice 1').closest('.mantine-Notification-root') as HTMLElement;
    fireEvent.click(first.querySelector('button') as HTMLButtonElement);
    expect(await screen.findByText('notice 6')).toBeInTheDocument();
  });
});
