import type { ReactNode } from 'react';
import { hydrateRoot } from 'react-dom/client';

/** What the page's start-up script held back while the drawn sign-in page had no code behind it. */
interface EarlyInput {
  typed: Map<HTMLInputElement, string>;
  clicked: HTMLElement[];
}

declare global {
  interface Window {
    zemkoEarlyInput?: { release(): EarlyInput };
  }
}

/** Makes the markup drawn at build time the app's own, keeping its nodes (a replacement would
 *  restart the form's fade-in), then hands the app what the user typed and clicked meanwhile. */
export function takeOver(container: HTMLElement, draw: (onShown: () => void) => ReactNode): void {
  hydrateRoot(container, draw(replayEarlyInput));
}

function replayEarlyInput(): void {
  const early = window.zemkoEarlyInput?.release();
  if (!early) return;
  early.typed.forEach((text, input) => retype(input, text));
  // A box ticked meanwhile shows ticked while the app holds it as drawn: set it back, then click
  // it again in order, so that the app's state follows every click.
  for (const element of early.clicked) if (isToggle(element)) element.checked = element.defaultChecked;
  for (const element of early.clicked) if (element.isConnected) element.click();
}

function isToggle(element: HTMLElement): element is HTMLInputElement {
  return element instanceof HTMLInputElement && (element.type === 'checkbox' || element.type === 'radio');
}

const setNativeValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;

/** React reports an input's change against the last value it saw. Taking over, it saw the drawn
 *  (empty) value or none: set through the element's own setter first, the typed text then counts
 *  as a change and reaches the form's state. */
function retype(input: HTMLInputElement, text: string): void {
  if (!input.isConnected || !setNativeValue) return;
  input.value = '';
  setNativeValue.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
