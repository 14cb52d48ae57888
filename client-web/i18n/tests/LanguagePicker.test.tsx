import { MantineProvider } from '@mantine/core';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { theme } from '../../shell/theme';
import { LanguagePicker } from '../LanguagePicker';

// Holds the select's script back until the test lets it through, as a slow first load would.
const selectScript = vi.hoisted(() => {
  let arrive = () => undefined as void;
  const arrived = new Promise<void>((resolve) => {
    arrive = resolve;
  });
  return { arrived, arrive: () => arrive() };
});
vi.mock('../LanguageSelect', async (original) => {
  await selectScript.arrived;
  return original();
});

describe('language picker before its list has loaded', () => {
  it('shows the current language and opens the list once it arrives when clicked early', async () => {
    render(
      <MantineProvider theme={theme}>
        <LanguagePicker />
      </MantineProvider>,
    );
    const standIn = screen.getByTestId('language-picker');
    expect(standIn).toHaveValue('中文(简体)');
    expect(standIn).toHaveAttribute('aria-label', '语言');
    await userEvent.click(standIn);
    expect(screen.queryByRole('option')).toBeNull();

    selectScript.arrive();
    expect(await screen.findByRole('option', { name: 'English' })).toBeInTheDocument();
    expect(screen.getByTestId('language-picker')).toHaveValue('中文(简体)');
  });
});
