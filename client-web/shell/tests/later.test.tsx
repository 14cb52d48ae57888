import { render, screen } from '@testing-library/react';
import { lazy } from 'react';
import { renderToString } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Later } from '../Later';

// React reports the failed load on the console and as an error event; the test checks what is
// drawn instead.
const quiet = (event: ErrorEvent) => event.preventDefault();
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.addEventListener('error', quiet);
});
afterEach(() => {
  window.removeEventListener('error', quiet);
  vi.restoreAllMocks();
});

const arriving = lazy(() => Promise.resolve({ default: () => <span>the real part</span> }));
const failing = lazy(() => Promise.reject(new Error('script did not load')));

describe('a part whose script comes later', () => {
  it.each([
    ['arrives: it replaces the stand-in', arriving, 'the real part', 'stand-in'],
    ['fails to load: the stand-in stays', failing, 'stand-in', 'the real part'],
  ])('%s, and the rest of the page stays', async (_name, Part, shown, absent) => {
    render(
      <div>
        <Later standIn={<span>stand-in</span>}>
          <Part />
        </Later>
        <span>the rest</span>
      </div>,
    );
    expect(await screen.findByText(shown)).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.queryByText(absent)).toBeNull();
    expect(screen.getByText('the rest')).toBeInTheDocument();
  });

  it('is drawn as its stand-in first, even with its code already there', () => {
    const Present = () => <span>the real part</span>;
    const markup = renderToString(
      <Later standIn={<span>stand-in</span>}>
        <Present />
      </Later>,
    );
    expect(markup).toBe('<span>stand-in</span>');
  });
});
