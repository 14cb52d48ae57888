import { Box } from '@mantine/core';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LineTabs } from '../../shell/LineTabs';
import { MemberScope } from '../../shell/MemberScope';
import { useAllowed, type YesNoAction } from '../../shell/permissions';
import { EventsTab } from './events/EventsTab';
import { GroupsTab } from './GroupsTab';
import { MembersTab } from './MembersTab';
import { RolesTab } from './RolesTab';

type TabKey = 'members' | 'groups' | 'roles' | 'events';

const TABS: { key: TabKey; labelKey: string; requires?: YesNoAction }[] = [
  { key: 'members', labelKey: 'team_page.tab_members', requires: 'manage_members' },
  { key: 'groups', labelKey: 'member_groups.tab_title', requires: 'manage_ai_accounts' },
  { key: 'roles', labelKey: 'team_page.tab_roles' },
  { key: 'events', labelKey: 'team_page.tab_events', requires: 'view_events' },
];

const TAB_VIEWS: Record<TabKey, () => JSX.Element> = {
  members: MembersTab,
  groups: GroupsTab,
  roles: RolesTab,
  events: EventsTab,
};

/** Only the selected tab exists; switching drops the other's state and the new one loads afresh. */
export function TeamPage() {
  const { t } = useTranslation();
  const { may, isMember } = useAllowed();
  // A tab whose every call the user would see refused is not offered.
  const tabs = TABS.filter(({ requires }) => !requires || may(requires));
  const [chosen, setTab] = useState<TabKey>(tabs[0].key);
  // A tab taken away meanwhile (the role changed) gives way to the first one left.
  const tab = tabs.some(({ key }) => key === chosen) ? chosen : tabs[0].key;
  const View = TAB_VIEWS[tab];
  return (
    <div className="qv-page qv-fill-page">
      {isMember && (
        <Box mb="md">
          <MemberScope />
        </Box>
      )}
      <LineTabs
        idPrefix="team"
        tabs={tabs.map(({ key, labelKey }) => ({ key, label: t(labelKey) }))}
        active={tab}
        onChange={setTab}
      />
      <Box
        mt="md"
        role="tabpanel"
        id="team-panel"
        aria-labelledby={`team-tab-${tab}`}
        style={{ flex: 1, minHeight: 0, overflow: 'auto' }}
      >
        <View key={tab} />
      </Box>
    </div>
  );
}
