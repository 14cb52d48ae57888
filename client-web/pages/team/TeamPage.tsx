import { Box } from '@mantine/core';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { GroupsTab } from './GroupsTab';
import { MembersTab } from './MembersTab';
import { RolesTab } from './RolesTab';

const TABS = [
  { key: 'members', labelKey: 'team_page.tab_members' },
  { key: 'groups', labelKey: 'member_groups.tab_title' },
  { key: 'roles', labelKey: 'team_page.tab_roles' },
] as const;

type TabKey = (typeof TABS)[number]['key'];

const TAB_VIEWS: Record<TabKey, () => JSX.Element> = {
  members: MembersTab,
  groups: GroupsTab,
  roles: RolesTab,
};

/** Only the selected tab exists; switching drops the other's state and the new one loads afresh. */
export function TeamPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<TabKey>('members');
  const View = TAB_VIEWS[tab];
  return (
    <div className="qv-page qv-fill-page">
      <div className="qv-line-tabs" role="tablist">
        {TABS.map(({ key, labelKey }) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={tab === key}
            className={`qv-line-tab${tab === key ? ' active' : ''}`}
            onClick={() => setTab(key)}
            data-testid={`team-tab-${key}`}
          >
            {t(labelKey)}
          </button>
        ))}
      </div>
      <Box mt="md" style={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
        <View key={tab} />
      </Box>
    </div>
  );
}
