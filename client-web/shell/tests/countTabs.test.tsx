import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CountTabs } from '../CountTabs';
import { theme } from '../theme';

describe('count tabs', () => {
  it('labels each option with its count when given and reports the chosen key', () => {
    const onChange = vi.fn();
    render(
      <MantineProvider theme={theme}>
        <CountTabs
          tabs={[
            { key: 'all', label: '全部', count: 12 },
            { key: 'active', label: '正常', count: 0 },
            { key: 'bin', label: '回收站' },
          ]}
          active="all"
          onChange={onChange}
        />
      </MantineProvider>,
    );
    expect(screen.getAllByRole('radio').map((r) => r.closest('div')?.textContent)).toEqual(['全部 12', '正常 0', '回收站']);
    fireEvent.click(screen.getByLabelText('回收站'));
    expect(onChange).toHaveBeenCalledWith('bin');
  });

  it('slides a white pill, not the brand fill, behind the dark label of the chosen option', () => {
    const { container } = render(
      <MantineProvider theme={theme}>
        <CountTabs tabs={[{ key: 'all', label: '全部', count: 1 }]} active="all" onChange={() => undefined} />
      </MantineProvider>,
    );
    expect(container.querySelector('.qv-count-tabs')).toHaveStyle({ '--sc-color': 'var(--mantine-color-white)' });
  });
});
