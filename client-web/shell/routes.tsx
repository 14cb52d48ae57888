import { Navigate, type RouteObject } from 'react-router-dom';
import { AuthPage } from '../pages/auth/AuthPage';
import { NotFound } from './NotFound';
import { AUTH_ROUTE_ID, PRERENDERED_PATH } from './prerendered';
import { authLoader, requireToken } from './routeGuards';

type SignedInArea = typeof import('./signedInArea');

// The signed-in area's styles build on those the sign-in page loads after its first frame, and of
// equally specific rules the later stylesheet wins: so those are in place first.
function loadSignedInArea(): Promise<SignedInArea> {
  return import('./afterFirstFrame.css').then(() => import('./signedInArea'));
}

function signedIn(page: keyof SignedInArea) {
  return () => loadSignedInArea().then((area) => ({ Component: area[page] }));
}

/** Fetches the signed-in area's code ahead of need; a failure surfaces on the real visit. */
export function preloadSignedInArea(): void {
  loadSignedInArea().catch(() => undefined);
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
  { id: AUTH_ROUTE_ID, path: PRERENDERED_PATH, loader: authLoader, element: <AuthPage /> },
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
