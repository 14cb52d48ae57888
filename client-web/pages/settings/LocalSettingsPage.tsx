import { Alert, Badge, Box, Button, Code, Group, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { IconCopy, IconDownload, IconInfoCircle, IconRefresh } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { serviceOrigin } from '../../api/config';
import { proxyAddresses, type GatewayStatus, type ProxyAddresses } from '../../api/host';
import { translate } from '../../i18n';
import { LanguagePicker } from '../../i18n/LanguagePicker';
import { notifyError, notifySuccess } from '../../shell/notices';
import { CLIENT_VERSION } from '../../shell/TopBar';
import { diagnosticText } from './diagnostics';
import { gatewayErrorText } from './gatewayError';
import { useGateway } from './useGateway';
import { useHostFacts, type HostFacts } from './useHostFacts';
import { useUpdateCheck } from './useUpdateCheck';
import { useWaitingUsage } from './useWaitingUsage';

const STATUS_COLOURS: Record<GatewayStatus, string> = {
  starting: 'blue',
  running: 'green',
  failed: 'red',
  stopped: 'gray',
};

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

function reportUpdateFailure(kind: 'check' | 'install', error: unknown) {
  notifyError(translate(`local_setting.updates_${kind}_failed`, { reason: reason(error) }));
}

function SettingsCard({ title, action, children, testId }: { title: string; action?: ReactNode; children: ReactNode; testId: string }) {
  return (
    <Box className="qv-card" p="lg" data-testid={testId}>
      <Group justify="space-between" mb="md" wrap="wrap" gap="sm">
        <Text fw={600} size="lg">
          {title}
        </Text>
        {action}
      </Group>
      {children}
    </Box>
  );
}

function Field({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <Box>
      <Text size="sm" c="var(--qv-text-muted)">
        {label}
      </Text>
      <Box fz="sm" fw={500} c="var(--qv-text-primary)" style={{ overflowWrap: 'anywhere' }} data-testid={testId}>
        {children}
      </Box>
    </Box>
  );
}

function DesktopOnly() {
  const { t } = useTranslation();
  return (
    <Text size="sm" c="var(--qv-text-muted)" data-testid="desktop-only">
      {t('local_setting.desktop_only')}
    </Text>
  );
}

function DeviceCard({ facts }: { facts: HostFacts }) {
  const { t } = useTranslation();
  return (
    <SettingsCard title={t('local_setting.device_title')} testId="device-card">
      <SimpleGrid cols={{ base: 1, sm: 2, md: 3 }} spacing="lg">
        <Field label={t('local_setting.product')} testId="product-name">
          {facts.identity?.name ?? t('loginV3.brandName')}
        </Field>
        <Field label={t('local_setting.host_version')} testId="host-version">
          {facts.inHost ? (facts.identity?.version ?? '-') : t('local_setting.desktop_only')}
        </Field>
        <Field label={t('local_setting.web_version')} testId="web-version">
          {CLIENT_VERSION}
        </Field>
        <Field label={t('local_setting.service_origin')} testId="service-origin">
          {serviceOrigin()}
        </Field>
        <Field label={t('local_setting.language')}>
          <LanguagePicker />
        </Field>
      </SimpleGrid>
    </SettingsCard>
  );
}

function GatewayOutput({ lines }: { lines: string[] }) {
  const { t } = useTranslation();
  return (
    <Box mt="md">
      <Text size="sm" c="var(--qv-text-muted)">
        {t('local_setting.gateway_output')}
      </Text>
      <Code block fz="xs" mt={4} style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }} data-testid="gateway-output">
        {lines.join('\n')}
      </Code>
    </Box>
  );
}

function GatewayCard({ gateway }: { gateway: ReturnType<typeof useGateway> }) {
  const { t } = useTranslation();
  const { info, diagnostics } = gateway;
  const output = diagnostics?.standard_error ?? [];
  const restart = () =>
    void gateway.restart().catch((error: unknown) => notifyError(t('local_setting.gateway_restart_failed', { reason: reason(error) })));
  return (
    <SettingsCard
      title={t('local_setting.gateway_title')}
      testId="gateway-card"
      action={
        <Button
          variant="light"
          leftSection={<IconRefresh size={16} />}
          loading={gateway.busy}
          onClick={restart}
          data-testid="gateway-restart"
        >
          {t('local_setting.gateway_restart')}
        </Button>
      }
    >
      <SimpleGrid cols={{ base: 1, sm: 2, md: 4 }} spacing="lg">
        <Field label={t('local_setting.gateway_status')}>
          {info ? (
            <Badge variant="light" color={STATUS_COLOURS[info.status]} data-testid="gateway-status">
              {t(`local_setting.gateway_status_${info.status}`)}
            </Badge>
          ) : (
            '-'
          )}
        </Field>
        <Field label={t('local_setting.gateway_web_addr')} testId="gateway-web-addr">
          {info?.web_addr ?? '-'}
        </Field>
        <Field label={t('local_setting.gateway_addr')} testId="gateway-addr">
          {info?.addr ?? '-'}
        </Field>
        <Field label={t('local_setting.gateway_error')} testId="gateway-error">
          {gatewayErrorText(info, diagnostics?.error, t) ?? '-'}
        </Field>
      </SimpleGrid>
      {output.length > 0 && <GatewayOutput lines={output} />}
    </SettingsCard>
  );
}

async function copyText(text: string, done: string) {
  try {
    await navigator.clipboard.writeText(text);
    notifySuccess(translate(done));
  } catch {
    notifyError(translate('local_setting.copy_failed'));
  }
}

const PROXY_KINDS = ['openai', 'anthropic'] as const;

function ProxyAddressList({ addresses }: { addresses: ProxyAddresses }) {
  const { t } = useTranslation();
  return (
    <Stack gap="sm">
      {PROXY_KINDS.map((kind) => (
        <Box key={kind}>
          <Text size="sm" c="var(--qv-text-muted)">
            {t(`local_setting.proxy_${kind}`)}
          </Text>
          <Group gap="sm" wrap="nowrap" mt={2}>
            <Code fz="sm" style={{ overflowWrap: 'anywhere' }} data-testid={`proxy-${kind}`}>
              {addresses[kind]}
            </Code>
            <Button
              variant="light"
              size="xs"
              leftSection={<IconCopy size={14} />}
              onClick={() => void copyText(addresses[kind], 'local_setting.proxy_copied')}
              data-testid={`copy-proxy-${kind}`}
            >
              {t('local_setting.proxy_copy')}
            </Button>
          </Group>
        </Box>
      ))}
    </Stack>
  );
}

function ProxyCard({ gateway }: { gateway: ReturnType<typeof useGateway> }) {
  const { t } = useTranslation();
  const addresses = proxyAddresses(gateway.info);
  const waiting = useWaitingUsage();
  return (
    <SettingsCard title={t('local_setting.proxy_title')} testId="proxy-card">
      <Stack gap="md">
        <Text size="sm" c="var(--qv-text-secondary)" data-testid="proxy-hint">
          {t('local_setting.proxy_hint')}
        </Text>
        {addresses ? (
          <ProxyAddressList addresses={addresses} />
        ) : (
          <Text size="sm" c="var(--qv-text-muted)" data-testid="proxy-unavailable">
            {t('local_setting.proxy_unavailable')}
          </Text>
        )}
        <Field label={t('local_setting.usage_waiting')} testId="usage-waiting">
          {waiting ?? '-'}
        </Field>
      </Stack>
    </SettingsCard>
  );
}

function UpdateAnswer({ updates }: { updates: ReturnType<typeof useUpdateCheck> }) {
  const { t } = useTranslation();
  const { answer } = updates;
  if (answer?.kind === 'unavailable') {
    return (
      <Text size="sm" c="var(--qv-text-secondary)" data-testid="updates-reason">
        {t('local_setting.updates_unavailable')}
      </Text>
    );
  }
  if (answer?.kind === 'up_to_date') {
    return (
      <Text size="sm" c="var(--qv-text-secondary)" data-testid="updates-up-to-date">
        {t('local_setting.updates_up_to_date')}
      </Text>
    );
  }
  if (answer?.kind !== 'available') return null;
  return (
    <Stack gap="xs" data-testid="updates-available">
      <Text fw={600}>{t('local_setting.updates_available', { version: answer.version })}</Text>
      {answer.notes && (
        <>
          <Text size="sm" c="var(--qv-text-muted)">
            {t('local_setting.updates_notes')}
          </Text>
          <Text size="sm" style={{ whiteSpace: 'pre-line' }} data-testid="updates-notes">
            {answer.notes}
          </Text>
        </>
      )}
      <Group>
        <Button
          className="qv-btn-primary"
          leftSection={<IconDownload size={16} />}
          loading={updates.installing}
          onClick={() => void updates.install()}
          data-testid="updates-install"
        >
          {t('local_setting.updates_install')}
        </Button>
      </Group>
    </Stack>
  );
}

/** The last answer, and below it why the latest check failed when it did. */
function UpdateResult({ updates }: { updates: ReturnType<typeof useUpdateCheck> }) {
  const { t } = useTranslation();
  return (
    <Stack gap="xs">
      <UpdateAnswer updates={updates} />
      {updates.failure !== undefined && (
        <Text size="sm" c="red" data-testid="updates-failed">
          {t('local_setting.updates_check_failed', { reason: reason(updates.failure) })}
        </Text>
      )}
    </Stack>
  );
}

function UpdatesCard({ inHost }: { inHost: boolean }) {
  const { t } = useTranslation();
  const updates = useUpdateCheck(reportUpdateFailure);
  const unavailable = updates.answer?.kind === 'unavailable';
  return (
    <SettingsCard
      title={t('local_setting.updates_title')}
      testId="updates-card"
      action={
        inHost && (
          <Button
            variant="light"
            leftSection={<IconRefresh size={16} />}
            loading={updates.checking}
            disabled={unavailable}
            onClick={() => void updates.check()}
            data-testid="updates-check"
          >
            {t('local_setting.updates_check')}
          </Button>
        )
      }
    >
      {inHost ? <UpdateResult updates={updates} /> : <DesktopOnly />}
    </SettingsCard>
  );
}

function DiagnosticsCard({ facts, gateway }: { facts: HostFacts; gateway: ReturnType<typeof useGateway> }) {
  const { t, i18n } = useTranslation();
  const { debugPort } = facts;
  const copy = async () => {
    const text = diagnosticText(
      {
        identity: facts.identity,
        webVersion: CLIENT_VERSION,
        serviceOrigin: serviceOrigin(),
        language: i18n.language,
        gateway: gateway.info,
        gatewayDiagnostics: gateway.diagnostics,
        debugPort,
      },
      t,
    );
    await copyText(text, 'local_setting.diagnostics_copied');
  };
  const debugText = debugPort
    ? t(debugPort.enabled ? 'local_setting.debug_port_on' : 'local_setting.debug_port_off', { port: debugPort.port })
    : '-';
  return (
    <SettingsCard
      title={t('local_setting.diagnostics_title')}
      testId="diagnostics-card"
      action={
        <Button variant="light" leftSection={<IconCopy size={16} />} onClick={() => void copy()} data-testid="copy-diagnostics">
          {t('local_setting.copy_diagnostics')}
        </Button>
      }
    >
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="lg">
        <Field label={t('local_setting.debug_port')} testId="debug-port">
          {facts.inHost ? debugText : t('local_setting.desktop_only')}
        </Field>
        <Text size="sm" c="var(--qv-text-muted)">
          {t('local_setting.copy_diagnostics_hint')}
        </Text>
      </SimpleGrid>
    </SettingsCard>
  );
}

export function LocalSettingsPage() {
  const { t } = useTranslation();
  const facts = useHostFacts();
  const gateway = useGateway();
  return (
    <Stack className="qv-page" gap="md" maw={1200} mx="auto" data-testid="local-settings">
      <div>
        <Title order={1} size="h3">
          {t('local_setting.title')}
        </Title>
        <Text size="sm" c="var(--qv-text-muted)">
          {t('local_setting.description')}
        </Text>
      </div>
      {!facts.inHost && (
        <Alert color="blue" variant="light" icon={<IconInfoCircle size={18} />} data-testid="browser-notice">
          {t('local_setting.browser_notice')}
        </Alert>
      )}
      <DeviceCard facts={facts} />
      {facts.inHost ? (
        <GatewayCard gateway={gateway} />
      ) : (
        <SettingsCard title={t('local_setting.gateway_title')} testId="gateway-card">
          <DesktopOnly />
        </SettingsCard>
      )}
      {facts.inHost ? (
        <ProxyCard gateway={gateway} />
      ) : (
        <SettingsCard title={t('local_setting.proxy_title')} testId="proxy-card">
          <DesktopOnly />
        </SettingsCard>
      )}
      <UpdatesCard inHost={facts.inHost} />
      <DiagnosticsCard facts={facts} gateway={gateway} />
    </Stack>
  );
}
