import { Box, Button, Group, Stack, Text, Title } from '@mantine/core';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MemberScope } from '../../shell/MemberScope';
import { useAllowed } from '../../shell/permissions';
import { CreateSubUserDialog } from './CreateSubUserDialog';
import { MemberTable } from './MemberTable';
import { Pager } from './Pager';
import { useStatusToggle } from './statusToggle';
import { useMemberList } from './useMemberList';

export function PageHeading({ titleKey, subtitleKey }: { titleKey: string; subtitleKey: string }) {
  const { t } = useTranslation();
  return (
    <div>
      <Title order={1} fz="lg" fw={600} c="var(--qv-text-primary)">
        {t(titleKey)}
      </Title>
      <Text size="sm" c="var(--qv-text-muted)">
        {t(subtitleKey)}
      </Text>
    </div>
  );
}

export function SubUsersPage() {
  if (!useAllowed().may('manage_members')) return <MembersManagedByOthers />;
  return <SubUsersList />;
}

/** Reached by its address only: the page says what the user may do instead of showing refusals. */
function MembersManagedByOthers() {
  return (
    <Stack className="qv-page" gap="md">
      <PageHeading titleKey="subUsers.title" subtitleKey="subUsers.subtitle" />
      <MemberScope />
    </Stack>
  );
}

function SubUsersList() {
  const { t } = useTranslation();
  const list = useMemberList();
  const [creating, setCreating] = useState(false);
  const toggleStatus = useStatusToggle(() => void list.load(list.page));
  return (
    <Stack className="qv-page" gap="md">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <PageHeading titleKey="subUsers.title" subtitleKey="subUsers.subtitle" />
        <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)} data-testid="sub-users-create">
          {t('subUsers.btn_create')}
        </Button>
      </Group>
      <Box style={{ overflowX: 'auto' }}>
        <MemberTable rows={list.rows} loading={list.loading} failed={list.failed} onToggleStatus={toggleStatus} emptyKey="subUsers.empty" />
      </Box>
      <Pager total={list.total} totalPages={list.totalPages} page={list.page} onPage={(page) => void list.load(page)} />
      <CreateSubUserDialog opened={creating} onClose={() => setCreating(false)} onCreated={() => void list.load(1)} />
    </Stack>
  );
}
