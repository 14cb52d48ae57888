import { Navigate, type RouteObject } from 'react-router-dom';
import { AccountPage } from '../pages/account/AccountPage';
import { AiAccountListPage } from '../pages/ai-accounts/AiAccountListPage';
import { AuthPage } from '../pages/auth/AuthPage';
import { SubUsersPage } from '../pages/team/SubUsersPage';
import { TeamPage } from '../pages/team/TeamPage';
import { LocalSettingsPage } from '../pages/settings/LocalSettingsPage';
import { UsagePage } from '../pages/usage/UsagePage';
import { Frame } from './Frame';
import { NotFound } from './NotFound';
import { authLoader, requireToken } from './routeGuards';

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
    element: <Frame />,
    children: [
      { index: true, element: <AiAccountListPage /> },
      { path: 'sub-users', element: <SubUsersPage /> },
      { path: 'team', element: <TeamPage /> },
      { path: 'accountsetting', element: <AccountPage /> },
      { path: 'codex-usage', element: <UsagePage /> },
      { path: 'localsetting', element: <LocalSettingsPage /> },
      { path: '*', element: <NotFound /> },
    ],
  },
  { path: '*', element: <NotFound /> },
];
