import { MantineProvider } from '@mantine/core';
import { render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { vi } from 'vitest';
import { saveSession } from '../../../api/storage';
import { Overlays } from '../../../shell/Overlays';
import { serviceStub } from '../../../shell/tests/renderApp';
import { theme } from '../../../shell/theme';

/** Renders one view with the theme, notices and dialog manager, signed in, against a stubbed service. */
export function renderView(view: ReactElement, handle: Parameters<typeof serviceStub>[0]) {
  saveSession('tok', { id: 1, email: 'owner@example.com' });
  const stub = serviceStub(handle);
  vi.stubGlobal('fetch', stub.fetchStub);
  const result = render(
    <MantineProvider theme={theme}>
      <Overlays />
      {view}
    </MantineProvider>,
  );
  return { ...stub, ...result, user: userEvent.setup() };
}

export const paged = <T,>(items: T[], total = items.length, page = 1, totalPages = 1) => ({ items, total, page, totalPages });
