import { Box, Group, Menu, Text, UnstyledButton } from '@mantine/core';
import {
  IconChevronDown,
  IconCirclePlus,
  IconHeadset,
  IconLogout,
  IconPlus,
  IconSettings,
  IconUser,
  IconUserCog,
  IconWifiOff,
} from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { logout } from '../api/session';
import { Logo } from './Logo';
import { useStoredUser } from './useStoredUser';

/** Fixed version text of the client; it is not read from the host. */
export const CLIENT_VERSION = '0.0.1';
const COIN_AMOUNT = '0.00';

function Brand() {
  const { t } = useTranslation();
  return (
    <Group gap="sm" wrap="nowrap">
      <Box
        style={{
          width: 32,
          height: 32,
          borderRadius: '50%',
          background: '#fff',
          border: '1px solid var(--qv-border-light)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <Logo size={24} alt={t('loginV3.brandName')} />
      </Box>
      <Text fw={700} c="var(--qv-text-primary)">
        {t('loginV3.brandName')}
      </Text>
      <Text size="xs" c="var(--qv-text-muted)">
        v{CLIENT_VERSION}
      </Text>
    </Group>
  );
}

function CoinPill() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <button type="button" className="qv-header-qbean" onClick={() => navigate('/main')}>
      <IconCirclePlus size={16} color="#f59e0b" />
      <span style={{ fontWeight: 600 }}>{`${t('layout.topbar.qdou')} ${COIN_AMOUNT}`}</span>
      <span
        style={{
          width: 16,
          height: 16,
          borderRadius: '50%',
          background: '#f59e0b',
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <IconPlus size={12} color="#fff" stroke={3} />
      </span>
    </button>
  );
}

function UserMenu() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const user = useStoredUser();
  const name = user?.display_name || user?.email || '';
  const signOut = async () => {
    await logout();
    navigate('/auth');
  };
  return (
    <Menu width={200} radius="md" shadow="md" position="bottom-end">
      <Menu.Target>
        <UnstyledButton className="qv-header-outline" data-testid="user-menu">
          <IconUser size={16} />
          <Text fw={500} size="sm" truncate="end" maw={120} data-testid="user-menu-name">
            {name}
          </Text>
          <IconChevronDown size={14} color="var(--qv-text-muted)" />
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item leftSection={<IconUserCog size={14} />} onClick={() => navigate('/main/accountsetting')}>
          {t('layout.topbar.account_setting')}
        </Menu.Item>
        <Menu.Item leftSection={<IconSettings size={14} />} onClick={() => navigate('/main/localsetting')}>
          {t('layout.topbar.local_setting')}
        </Menu.Item>
        <Menu.Divider />
        <Menu.Item color="red" leftSection={<IconLogout size={14} />} onClick={() => void signOut()}>
          {t('layout.topbar.logout')}
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

export function TopBar() {
  const { t } = useTranslation();
  return (
    <Group
      component="header"
      justify="space-between"
      wrap="nowrap"
      px="md"
      style={{ height: 'var(--qv-header-height)', flexShrink: 0, background: '#fff', borderBottom: '1px solid var(--qv-border-light)' }}
    >
      <Brand />
      <Group gap="sm" wrap="nowrap">
        <CoinPill />
        <div className="qv-header-outline" style={{ color: 'var(--qv-text-secondary)' }}>
          <IconWifiOff size={16} />
          <span>{t('setting.title.network_status', { state: t('setting.title.network_tooltip_none') })}</span>
        </div>
        <UnstyledButton className="qv-header-outline" style={{ cursor: 'pointer' }}>
          <IconHeadset size={16} />
          <span>{t('layout.topbar.support')}</span>
        </UnstyledButton>
        <UserMenu />
      </Group>
    </Group>
  );
}
