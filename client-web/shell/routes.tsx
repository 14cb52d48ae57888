import { Navigate, type RouteObject } from 'react-router-dom';
import { AuthPage } from '../pages/auth/AuthPage';
import { NotFound } from './NotFound';
import { authLoader, requireToken } from './routeGuards';

type SignedInArea = typeof import('./signedInArea');

function signedIn(page: keyof SignedInArea) {
  return () => import('./signedInArea').then((area) => ({ Component: area[page] }));
}

/** Fetches the signed-in area's code ahead of need; a failure surfaces on the real visit. */
export function preloadSignedInArea(): void {
  import('./signedInArea').catch(() => undefined);
}

/** Opt into the next major version's behaviour now, so nothing changes under us later. */
export const ROUTER_FUTURE = {
  v7_relativeSplatPath: true,
  v7_fetcherPersist: true,
  v7_normalizeFormMethod: true,
  v7_skipActionErrorRevalidation: true,
};

export const routes: RouteObject[] = [
  { path: '/', element: <Navigate to="/auth" replace /> },
  { path: '/auth', loader: authLoader, element: <AuthPage /> },
  {
    path: '/main',
    loader: requireToken,
    // The guard runs again on every navigation inside the signed-in area.
    shouldRevalidate: () => true,
    lazy: signedIn('Frame'),
    children: [
      { index: true, lazy: signedIn('AiAccountListPage') },
      { path: 'sub-users', lazy: signedIn('SubUsersPage') },
      { path: 'team', lazy: signedIn('TeamPage') },
      { path: 'accountsetting', lazy: signedIn('AccountPage') },
      { path: 'codex-usage', lazy: signedIn('UsagePage') },
      { path: 'localsetting', lazy: signedIn('LocalSettingsPage') },
      { path: '*', element: <NotFound /> },
    ],
  },
  { path: '*', element: <NotFound /> },
];
