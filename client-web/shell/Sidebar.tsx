import { Stack, Tooltip } from '@mantine/core';
import {
  IconChartBar,
  IconSettings,
  IconSmartHome,
  IconUserCog,
  IconUsers,
  IconUsersGroup,
  type Icon,
} from '@tabler/icons-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router-dom';
import { useAllowed, type YesNoAction } from './permissions';

interface SidebarEntry {
  key: string;
  path: string;
  label: string;
  icon: Icon;
  /** Shown only to whom the service allows this; the others' pages would answer only refusals. */
  requires?: YesNoAction;
}

const TOP: SidebarEntry[] = [
  { key: 'home', path: '/main', label: 'layout.sidebar.ai_account', icon: IconSmartHome },
  { key: 'team', path: '/main/team', label: 'layout.sidebar.team', icon: IconUsers },
  { key: 'sub_users', path: '/main/sub-users', label: 'layout.sidebar.sub_users', icon: IconUsersGroup, requires: 'manage_members' },
];

const BOTTOM: SidebarEntry[] = [
  { key: 'codex_usage', path: '/main/codex-usage', label: 'layout.sidebar.codex_usage', icon: IconChartBar, requires: 'view_usage' },
  { key: 'account_setting', path: '/main/accountsetting', label: 'layout.sidebar.account_setting', icon: IconUserCog },
  { key: 'settings', path: '/main/localsetting', label: 'layout.sidebar.settings', icon: IconSettings },
];

function normalisedPath(path: string): string {
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

function SidebarGroup({ entries, current }: { entries: SidebarEntry[]; current: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { settled, may } = useAllowed();
  const shown = entries.filter(({ requires }) => !requires || (settled && may(requires)));
  return shown.map(({ key, path, label, icon: EntryIcon }) => (
    <Tooltip key={key} label={t(label)} position="right" withArrow>
      <div
        role="link"
        tabIndex={0}
        aria-label={t(label)}
        data-entry={key}
        className={`qv-sidebar-icon${current === path ? ' active' : ''}`}
        onClick={() => navigate(path)}
        onKeyDown={(e) => e.key === 'Enter' && navigate(path)}
      >
        <EntryIcon size={22} stroke={1.5} />
      </div>
    </Tooltip>
  ));
}

const APP_TITLE = 'Zemko';

/** The browser tab (and a screen reader on arrival) names the page shown. */
function usePageTitle(current: string): void {
  const { t } = useTranslation();
  const entry = [...TOP, ...BOTTOM].find(({ path }) => path === current);
  const title = entry ? `${t(entry.label)} - ${APP_TITLE}` : APP_TITLE;
  useEffect(() => {
    document.title = title;
    return () => {
      document.title = APP_TITLE;
    };
  }, [title]);
}

export function Sidebar() {
  const current = normalisedPath(useLocation().pathname);
  usePageTitle(current);
  return (
    <Stack
      component="nav"
      justify="space-between"
      align="center"
      py="md"
      style={{
        width: 'var(--qv-sidebar-width)',
        flexShrink: 0,
        height: '100%',
        background: 'var(--qv-bg-sidebar)',
        borderRight: '1px solid var(--qv-border-light)',
      }}
    >
      <Stack gap="sm" align="center">
        <SidebarGroup entries={TOP} current={current} />
      </Stack>
      <Stack gap="sm" align="center" pb="xs">
        <SidebarGroup entries={BOTTOM} current={current} />
      </Stack>
    </Stack>
  );
}
