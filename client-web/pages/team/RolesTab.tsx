import { Alert, Box, Group, Stack, Table, Text, ThemeIcon } from '@mantine/core';
import { IconCheck, IconInfoCircle, IconMinus, IconShieldCheck } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getRolePresets, type Permission, type RolePresets } from '../../api/team';
import { FALLBACK_ROLE_PRESETS, MATRIX_ROLES, roleHolds } from './roleMatrix';
import { PageHeading } from './SubUsersPage';

const ROLE_ICON_COLOURS: Record<(typeof MATRIX_ROLES)[number], string> = {
  owner: 'var(--qv-accent-purple)',
  admin: 'var(--qv-primary)',
  member: '#06b6d4',
};

function Mark({ held, code, role }: { held: boolean; code: string; role: string }) {
  if (held) {
    return (
      <ThemeIcon size="sm" radius="xl" variant="light" color="qvBrand" aria-label={`${code}:${role}`} role="img">
        <IconCheck size={12} />
      </ThemeIcon>
    );
  }
  return (
    <Box component="span" c="var(--qv-text-muted)" aria-label={`${code}:none`} role="img" display="inline-flex">
      <IconMinus size={16} />
    </Box>
  );
}

function PermissionRow({ permission, presets }: { permission: Permission; presets: RolePresets }) {
  const { t } = useTranslation();
  // The service labels its permissions in one language; the known ones are shown in the page's.
  const label = t(`team_page.permission_labels.${permission.code}`, { defaultValue: permission.label || permission.code });
  return (
    <Table.Tr>
      <Table.Td>
        <Text size="sm" fw={500}>
          {label}
        </Text>
        <Text size="xs" c="var(--qv-text-muted)" ff="monospace">
          {permission.code}
        </Text>
      </Table.Td>
      {MATRIX_ROLES.map((role) => (
        <Table.Td key={role} ta="center">
          <Group justify="center">
            <Mark held={roleHolds(presets, role, permission.code)} code={permission.code} role={role} />
          </Group>
        </Table.Td>
      ))}
    </Table.Tr>
  );
}

/** Read-only matrix; the fixed one stays when the service does not answer. */
export function RolesTab() {
  const { t } = useTranslation();
  const [presets, setPresets] = useState<RolePresets>(FALLBACK_ROLE_PRESETS);
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let shown = true;
    getRolePresets().then(
      (answer) => {
        if (!shown) return;
        setPresets(answer);
        setLoaded(true);
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);

  return (
    <Stack gap="md">
      <PageHeading titleKey="team_page.tab_roles" subtitleKey="team_page.roles_subtitle" />
      {!loaded && (
        <Alert variant="light" color="yellow" icon={<IconInfoCircle size={16} />} data-testid="roles-fallback">
          {t('team_page.roles_fallback_notice')}
        </Alert>
      )}
      <Box style={{ overflowX: 'auto' }}>
        <Table className="qv-datatable qv-account-table" striped miw={640} data-testid="roles-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('team_page.roles_th_permission')}</Table.Th>
              {MATRIX_ROLES.map((role) => (
                <Table.Th key={role} w={120} ta="center">
                  <Group gap={6} justify="center" wrap="nowrap">
                    <IconShieldCheck size={16} color={ROLE_ICON_COLOURS[role]} />
                    <Text size="sm" fw={600}>
                      {t(`team_page.role_${role}`)}
                    </Text>
                  </Group>
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(presets.permissions ?? []).map((permission) => (
              <PermissionRow key={permission.code} permission={permission} presets={presets} />
            ))}
          </Table.Tbody>
        </Table>
      </Box>
    </Stack>
  );
}
