import { Navigate, type RouteObject } from 'react-router-dom';
import { AuthPage } from '../pages/auth/AuthPage';
import { NotFound } from './NotFound';
import { authLoader, requireToken } from './routeGuards';

// Only the sign-in page ships in the first script; the signed-in area loads on its first visit,
// or earlier while the browser is idle (see preloadSignedInArea).
const signedInArea = {
  frame: () => import('./Frame').then((m) => ({ Component: m.Frame })),
  aiAccounts: () => import('../pages/ai-accounts/AiAccountListPage').then((m) => ({ Component: m.AiAccountListPage })),
  subUsers: () => import('../pages/team/SubUsersPage').then((m) => ({ Component: m.SubUsersPage })),
  team: () => import('../pages/team/TeamPage').then((m) => ({ Component: m.TeamPage })),
  account: () => import('../pages/account/AccountPage').then((m) => ({ Component: m.AccountPage })),
  usage: () => import('../pages/usage/UsagePage').then((m) => ({ Component: m.UsagePage })),
  localSettings: () =>
    import('../pages/settings/LocalSettingsPage').then((m) => ({ Component: m.LocalSettingsPage })),
};

/** Fetches every signed-in page's code ahead of need; failures surface on the real visit. */
export function preloadSignedInArea(): void {
  for (const load of Object.values(signedInArea)) load().catch(() => undefined);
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
    lazy: signedInArea.frame,
    children: [
      { index: true, lazy: signedInArea.aiAccounts },
      { path: 'sub-users', lazy: signedInArea.subUsers },
      { path: 'team', lazy: signedInArea.team },
      { path: 'accountsetting', lazy: signedInArea.account },
      { path: 'codex-usage', lazy: signedInArea.usage },
      { path: 'localsetting', lazy: signedInArea.localSettings },
      { path: '*', element: <NotFound /> },
    ],
  },
  { path: '*', element: <NotFound /> },
];
