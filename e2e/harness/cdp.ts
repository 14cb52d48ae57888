// Talks to the host's page over the DevTools protocol on the debug port.
import CDP from 'chrome-remote-interface';
import { writeFileSync } from 'node:fs';
import { DEBUG_PORT, waitFor } from './host';

export const APP_ORIGIN = 'zemko://localhost';

export interface DevToolsTarget {
  id: string;
  type: string;
  url: string;
  webSocketDebuggerUrl?: string;
  devtoolsFrontendUrl?: string;
}

export type Page = CDP.Client;

/** GET http://127.0.0.1:9222/<path> as JSON. */
export async function devtoolsJson<T>(path: '/json/version' | '/json/list'): Promise<T> {
  const response = await fetch(`http://127.0.0.1:${DEBUG_PORT}${path}`);
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return (await response.json()) as T;
}

/** The page targets on the application origin. */
export async function appPages(): Promise<DevToolsTarget[]> {
  const targets = await devtoolsJson<DevToolsTarget[]>('/json/list');
  return targets.filter((t) => t.type === 'page' && t.url.startsWith(`${APP_ORIGIN}/`));
}

/** Attaches to the host's page once it is listed, with Runtime and Page enabled. */
export async function attach(timeoutMs = 30_000): Promise<Page> {
  let target: DevToolsTarget | undefined;
  await waitFor(async () => {
    target = (await appPages().catch(() => []))[0];
    return target !== undefined;
  }, timeoutMs);
  if (!target) throw new Error(`no page on ${APP_ORIGIN} in /json/list`);
  const page = await CDP({ host: '127.0.0.1', port: DEBUG_PORT, target: target.id, local: true });
  await Promise.all([page.Runtime.enable(), page.Page.enable()]);
  return page;
}

/** Evaluates `expression` in the page (awaiting a returned promise) and returns its JSON value. */
export async function evaluate<T = unknown>(page: Page, expression: string): Promise<T> {
  const { result, exceptionDetails } = await page.Runtime.evaluate({
    expression,
    awaitPromise: true,
    returnByValue: true,
  });
  if (exceptionDetails) {
    const reason = exceptionDetails.exception?.description ?? exceptionDetails.text;
    throw new Error(`page script failed: ${reason}`);
  }
  return result.value as T;
}

/** Calls a bridge command from the page: window.__ZEMKO__.invoke(command, args). */
export function invoke<T = unknown>(page: Page, command: string, args: object = {}): Promise<T> {
  return evaluate<T>(
    page,
    `window.__ZEMKO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`,
  );
}

/** Waits until `expression` is truthy in the page. */
export async function waitForPage(page: Page, expression: string, timeoutMs = 20_000) {
  const held = await waitFor(async () => Boolean(await evaluate(page, expression).catch(() => false)), timeoutMs);
  if (!held) throw new Error(`page never satisfied: ${expression}`);
}

/** Captures the page as PNG; writes it to `path` when given. */
export async function screenshot(page: Page, path?: string): Promise<Buffer> {
  const { data } = await page.Page.captureScreenshot({ format: 'png' });
  const png = Buffer.from(data, 'base64');
  if (path) writeFileSync(path, png);
  return png;
}

/** Types `text` into the field `testId` as a person would. */
export async function typeInto(page: Page, testId: string, text: string): Promise<void> {
  await evaluate(page, `document.querySelector('[data-testid="${testId}"]').focus()`);
  await page.Input.insertText({ text });
}

/** Signs in through the page's sign-in form and waits for the main view. */
export async function signIn(page: Page, email: string, password: string): Promise<void> {
  await waitForPage(page, `!!document.querySelector('[data-testid="login-submit"]')`);
  await typeInto(page, 'login-auth-id', email);
  await typeInto(page, 'login-password', password);
  await evaluate(page, `document.querySelector('[data-testid="login-submit"]').click()`);
  await waitForPage(page, `location.hash.startsWith('#/main')`);
}

/** The message a bridge command's promise is rejected with; null when it was fulfilled. */
export function refusal(page: Page, command: string, args: object = {}): Promise<string | null> {
  return evaluate<string | null>(
    page,
    `window.__ZEMKO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})` +
      `.then(() => null, (error) => String(error && error.message || error))`,
  );
}
