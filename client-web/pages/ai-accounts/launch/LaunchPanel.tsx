import { Alert, Anchor, Box, Button, Code, Group, Loader, Modal, Stack, Text, TextInput } from '@mantine/core';
import { IconAlertCircle, IconKey, IconTerminal2 } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router-dom';
import type { AiAccount } from '../../../api/aiAccounts';
import { serviceOrigin } from '../../../api/config';
import { inDesktopHost } from '../../../api/host';
import { familyOf, launchKindOf, relayBaseUrl } from '../../../api/launch';
import { translate } from '../../../i18n';
import { CopyButton } from '../../../shell/CopyButton';
import { openConfirm } from '../../../shell/dialogs';
import { useBusyAction } from '../../../shell/useBusyAction';
import { launchSettings, type LaunchSetting } from './launchSettings';
import { useDesktopLaunch, type DesktopLaunch } from './useDesktopLaunch';

const CODE_STYLE = { flex: 1, minWidth: 0, whiteSpace: 'pre-wrap', wordBreak: 'break-all' } as const;

function ValueField({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <Group gap="sm" wrap="nowrap" align="flex-end">
      <TextInput style={{ flex: 1 }} label={label} value={value} readOnly data-testid={testId} />
      <Box pb={6}>
        <CopyButton text={value} testId={`${testId}-copy`} />
      </Box>
    </Group>
  );
}

function SettingBlock({ setting }: { setting: LaunchSetting }) {
  const { t } = useTranslation();
  return (
    <Stack gap={6} data-testid={`launch-setting-${setting.id}`}>
      <Text size="sm" fw={600}>
        {t(`ai.launch.setting_${setting.id}`)}
      </Text>
      {setting.noteKey && (
        <Text size="xs" c="var(--qv-text-secondary)" data-testid="launch-setting-note">
          {t(setting.noteKey)}
        </Text>
      )}
      <Group gap="sm" wrap="nowrap" align="flex-start">
        <Code block style={CODE_STYLE} data-testid="launch-setting-text">
          {setting.text}
        </Code>
        <CopyButton text={setting.text} testId={`launch-setting-${setting.id}-copy`} />
      </Group>
    </Stack>
  );
}

function StepError({ message }: { message: string }) {
  return (
    <Alert color="red" variant="light" icon={<IconAlertCircle size={18} />} data-testid="launch-error">
      {message}
    </Alert>
  );
}

function ReadyLaunch({ account, launch, baseUrl, localKey }: { account: AiAccount; launch: DesktopLaunch; baseUrl: string; localKey: string }) {
  const { t } = useTranslation();
  const [revoking, runRevoke] = useBusyAction();
  const [opening, runOpen] = useBusyAction();
  const settings = launchSettings(familyOf(account.aiType), launchKindOf(account.usageScope), baseUrl, localKey);
  const askRevoke = () =>
    openConfirm({
      title: translate('ai.launch.revoke_confirm_title'),
      body: translate('ai.launch.revoke_confirm_message', { name: account.name }),
      confirmLabel: translate('ai.launch.revoke_key'),
      cancelLabel: translate('ai.home.btn_cancel'),
      confirmColor: 'red',
      onConfirm: () => runRevoke(launch.revoke),
    });
  return (
    <Stack gap="md">
      <ValueField label={t('ai.launch.base_url')} value={baseUrl} testId="launch-base-url" />
      <ValueField label={t('ai.launch.local_key')} value={localKey} testId="launch-local-key" />
      <Text size="xs" c="var(--qv-text-secondary)">
        {t('ai.launch.local_key_hint')}
      </Text>
      {launch.actionError && <StepError message={launch.actionError} />}
      {/* The actions come before the settings, so that they are in sight without scrolling. */}
      <Group justify="space-between" gap="sm">
        <Button variant="light" color="red" leftSection={<IconKey size={16} />} loading={revoking} onClick={askRevoke} data-testid="launch-revoke-key">
          {t('ai.launch.revoke_key')}
        </Button>
        <Button className="qv-btn-primary" leftSection={<IconTerminal2 size={16} />} loading={opening} onClick={() => runOpen(launch.startTerminal)} data-testid="launch-open-terminal">
          {t('ai.launch.open_terminal')}
        </Button>
      </Group>
      <Text fw={600}>{t('ai.launch.settings_title')}</Text>
      {settings.map((setting) => (
        <SettingBlock key={setting.id} setting={setting} />
      ))}
    </Stack>
  );
}

function DesktopLaunchBody({ account, userId }: { account: AiAccount; userId: string }) {
  const { t } = useTranslation();
  const launch = useDesktopLaunch(account, userId);
  const { state } = launch;
  const [retrying, runRetry] = useBusyAction();
  if (state.phase === 'preparing') {
    return (
      <Group gap="sm" py="lg" justify="center" data-testid="launch-preparing">
        <Loader size="sm" />
        <Text size="sm">{t('ai.launch.preparing')}</Text>
      </Group>
    );
  }
  if (state.phase === 'ready') {
    return <ReadyLaunch account={account} launch={launch} baseUrl={state.preparation.baseUrl} localKey={state.preparation.localKey.key} />;
  }
  const revoked = state.phase === 'revoked';
  return (
    <Stack gap="md">
      {revoked ? (
        <Alert color="qvBrand" variant="light" data-testid="launch-key-revoked">
          {t('ai.launch.key_revoked')}
        </Alert>
      ) : (
        <StepError message={state.message} />
      )}
      {launch.actionError && <StepError message={launch.actionError} />}
      <Group justify="flex-end">
        <Button className="qv-btn-primary" loading={retrying} onClick={() => runRetry(launch.prepare)} data-testid={revoked ? 'launch-new-key' : 'launch-retry'}>
          {t(revoked ? 'ai.launch.new_key' : 'ai.launch.retry')}
        </Button>
      </Group>
    </Stack>
  );
}

/** In a browser nothing is started: a team account's tools reach the service's relay with a relay key. */
function BrowserLaunchBody({ account, onClose }: { account: AiAccount; onClose: () => void }) {
  const { t } = useTranslation();
  if (launchKindOf(account.usageScope) === 'LOCAL') {
    return (
      <Text size="sm" data-testid="launch-browser-local">
        {t('ai.launch.browser_local')}
      </Text>
    );
  }
  return (
    <Stack gap="md" data-testid="launch-browser-relay">
      <Text size="sm">{t('ai.launch.browser_relay_intro')}</Text>
      <ValueField label={t('ai.launch.relay_base_url')} value={relayBaseUrl(serviceOrigin(), account.id, familyOf(account.aiType))} testId="launch-relay-base-url" />
      <Text size="sm">
        {t('ai.launch.browser_relay_key')}{' '}
        <Anchor component={Link} to="/main/accountsetting" underline="always" onClick={onClose} data-testid="launch-relay-keys-link">
          {t('ai.launch.relay_keys_link')}
        </Anchor>
      </Text>
      <Text size="xs" c="var(--qv-text-secondary)">
        {t('ai.launch.browser_desktop')}
      </Text>
    </Stack>
  );
}

interface LaunchPanelProps {
  /** The account just launched; its launch is recorded before the panel opens. */
  account: AiAccount | null;
  opened: boolean;
  userId: string | undefined;
  onClose: () => void;
}

export function LaunchPanel({ account, opened, userId, onClose }: LaunchPanelProps) {
  const { t } = useTranslation();
  const desktop = inDesktopHost();
  return (
    <Modal
      opened={opened && account !== null}
      onClose={onClose}
      centered
      size="xl"
      title={t('ai.launch.title', { name: account?.name ?? '' })}
      closeButtonProps={{ 'aria-label': t('common.close') }}
      data-testid="launch-panel"
    >
      {account && (
        <Stack gap="md">
          <Text size="sm" c="var(--qv-text-secondary)" data-testid="launch-recorded">
            {t(desktop ? 'ai.launch.recorded' : 'ai.launch.recorded_browser')}
          </Text>
          {desktop && userId ? <DesktopLaunchBody account={account} userId={userId} /> : <BrowserLaunchBody account={account} onClose={onClose} />}
        </Stack>
      )}
    </Modal>
  );
}
