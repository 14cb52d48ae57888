// Everything behind sign-in, as one script: loaded on the first signed-in visit, or earlier while
// the browser is idle, so the sign-in page needs only its own code. Its styles come with it.
import './signedIn.css';

export { Frame } from './Frame';
export { AccountPage } from '../pages/account/AccountPage';
export { AiAccountListPage } from '../pages/ai-accounts/AiAccountListPage';
export { LocalSettingsPage } from '../pages/settings/LocalSettingsPage';
export { SubUsersPage } from '../pages/team/SubUsersPage';
export { TeamPage } from '../pages/team/TeamPage';
export { UsagePage } from '../pages/usage/UsagePage';
