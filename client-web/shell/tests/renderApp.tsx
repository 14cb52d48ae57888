import { render } from '@testing-library/react';
import { createMemoryRouter } from 'react-router-dom';
import { App } from '../App';
import { ROUTER_FUTURE, routes } from '../routes';

/** Renders the whole client at a route, as the hash router would show it. */
export function renderApp(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path], future: ROUTER_FUTURE });
  const view = render(<App router={router} />);
  return { router, ...view };
}

interface Request {
  url: string;
  method: string;
  body: unknown;
}

type Answer = Response | Promise<Response>;

/** Records requests and answers them through a handler keyed on method and path. */
export function serviceStub(handle: (method: string, path: string, body: unknown) => Answer) {
  const requests: Request[] = [];
  const fetchStub = async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    const body = init.body === undefined ? undefined : (JSON.parse(init.body as string) as unknown);
    requests.push({ url, method, body });
    return handle(method, new URL(url).pathname + new URL(url).search, body);
  };
  return { requests, fetchStub };
}

export const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
