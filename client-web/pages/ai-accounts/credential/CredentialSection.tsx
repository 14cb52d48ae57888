import { Badge, Button, Group, Paper, SegmentedControl, Skeleton, Stack, Text, TextInput } from '@mantine/core';
import { IconKey } from '@tabler/icons-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { AiAccount } from '../../../api/aiAccounts';
import { CREDENTIAL_KINDS, needsBaseUrl, SECRET_MAX_LENGTH, BASE_URL_MAX_LENGTH, type AiAccountCredential, type CredentialKind } from '../../../api/credentials';
import { translate } from '../../../i18n';
import { openConfirm } from '../../../shell/dialogs';
import { localDateTime } from '../../../shell/localTime';
import { useAllowed } from '../../../shell/permissions';
import { useBusyAction } from '../../../shell/useBusyAction';
import { baseUrlProblem, credentialRequest, secretProblem } from './credentialForm';
import { useCredential, type CredentialState } from './useCredential';

const KIND_LABELS: Record<CredentialKind, string> = {
  API_KEY: 'ai.home.credential_kind_api_key',
  BEARER_TOKEN: 'ai.home.credential_kind_bearer',
};

function StateLine({ credential }: { credential: AiAccountCredential }) {
  const { t } = useTranslation();
  if (!credential.set) {
    return (
      <Badge variant="light" color="orange" data-testid="credential-state" data-set="false">
        {t('ai.home.credential_state_none')}
      </Badge>
    );
  }
  return (
    <Stack gap={4}>
      <Group gap="xs">
        <Badge variant="light" color="teal" data-testid="credential-state" data-set="true">
          {t('ai.home.credential_state_set', { lastFour: credential.lastFour ?? '' })}
        </Badge>
        {credential.kind && (
          <Text size="xs" c="var(--qv-text-secondary)">
            {t(KIND_LABELS[credential.kind])}
          </Text>
        )}
      </Group>
      <Text size="xs" c="var(--qv-text-secondary)" data-testid="credential-set-by">
        {t('ai.home.credential_set_by', { email: credential.setBy?.email ?? '-', time: localDateTime(credential.setAt) })}
      </Text>
      {credential.baseUrl && (
        <Text size="xs" c="var(--qv-text-secondary)" style={{ wordBreak: 'break-all' }} data-testid="credential-base-url">
          {t('ai.home.credential_base_url')}: {credential.baseUrl}
        </Text>
      )}
    </Stack>
  );
}

interface SecretFormProps {
  record: AiAccount;
  credential: AiAccountCredential;
  state: CredentialState;
  focusSecret: boolean;
}

/** The owner's form. The secret lives only in this field until it is sent, and is cleared once saved. */
function SecretForm({ record, credential, state, focusSecret }: SecretFormProps) {
  const { t } = useTranslation();
  const [secret, setSecret] = useState('');
  const [kind, setKind] = useState<CredentialKind>(credential.kind ?? 'API_KEY');
  const [baseUrl, setBaseUrl] = useState(credential.baseUrl ?? '');
  const [errors, setErrors] = useState<{ secret?: string; baseUrl?: string }>({});
  const [saving, runSave] = useBusyAction();
  const secretField = useRef<HTMLInputElement>(null);
  const withBaseUrl = needsBaseUrl(record.aiType);

  useEffect(() => {
    if (!focusSecret) return;
    secretField.current?.focus();
    secretField.current?.scrollIntoView({ block: 'center' });
  }, [focusSecret]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const problems = {
      secret: secretProblem(secret) ?? undefined,
      baseUrl: (withBaseUrl && baseUrlProblem(baseUrl, record.aiType)) || undefined,
    };
    setErrors(problems);
    if (problems.secret || problems.baseUrl) return;
    runSave(async () => {
      if (await state.save(credentialRequest({ secret, kind, baseUrl }, record.aiType))) setSecret('');
    });
  };

  return (
    <form onSubmit={submit} noValidate data-testid="credential-form">
      <Stack gap="sm">
        <div>
          <Text size="sm" fw={500} mb={4} id="credential-kind-label">
            {t('ai.home.credential_kind')}
          </Text>
          <SegmentedControl
            aria-labelledby="credential-kind-label"
            value={kind}
            onChange={(value) => setKind(value as CredentialKind)}
            data={CREDENTIAL_KINDS.map((value) => ({ value, label: t(KIND_LABELS[value]) }))}
          />
        </div>
        <TextInput
          ref={secretField}
          type="password"
          autoComplete="new-password"
          spellCheck={false}
          withAsterisk
          maxLength={SECRET_MAX_LENGTH}
          label={t('ai.home.credential_secret')}
          placeholder={t(credential.set ? 'ai.home.credential_secret_placeholder_replace' : 'ai.home.credential_secret_placeholder_new')}
          value={secret}
          error={errors.secret && t(errors.secret)}
          onChange={(event) => {
            setSecret(event.currentTarget.value);
            setErrors((current) => ({ ...current, secret: undefined }));
          }}
          data-testid="credential-secret"
        />
        {withBaseUrl && (
          <TextInput
            withAsterisk
            maxLength={BASE_URL_MAX_LENGTH}
            label={t('ai.home.credential_base_url')}
            description={t('ai.home.credential_base_url_hint')}
            placeholder="https://api.example.com"
            value={baseUrl}
            error={errors.baseUrl && t(errors.baseUrl)}
            onChange={(event) => {
              setBaseUrl(event.currentTarget.value);
              setErrors((current) => ({ ...current, baseUrl: undefined }));
            }}
            data-testid="credential-base-url-input"
          />
        )}
        <Group justify="flex-end">
          <Button type="submit" variant="light" leftSection={<IconKey size={16} />} loading={saving} data-testid="credential-save">
            {t(credential.set ? 'ai.home.credential_replace' : 'ai.home.credential_save')}
          </Button>
        </Group>
      </Stack>
    </form>
  );
}

function RemoveButton({ record, state }: { record: AiAccount; state: CredentialState }) {
  const { t } = useTranslation();
  const [removing, runRemove] = useBusyAction();
  const ask = () =>
    openConfirm({
      title: translate('ai.home.credential_remove_confirm_title'),
      body: translate('ai.home.credential_remove_confirm_message', { name: record.name }),
      confirmLabel: translate('ai.home.credential_remove'),
      cancelLabel: translate('ai.home.btn_cancel'),
      confirmColor: 'red',
      onConfirm: () => runRemove(state.remove),
    });
  return (
    <Button variant="subtle" color="red" size="compact-sm" loading={removing} onClick={ask} data-testid="credential-remove">
      {t('ai.home.credential_remove')}
    </Button>
  );
}

interface CredentialSectionProps {
  opened: boolean;
  /** The saved account; none while adding. */
  record: AiAccount | null;
  /** The usage scope chosen in the form, which may not be saved yet. */
  formScope: string;
  /** The dialog was opened for the credential. */
  atCredential: boolean;
  onChanged: () => void;
}

/** The team credential of a remote-sync account: its state for managers, its secret for the owner. */
export function CredentialSection({ opened, record, formScope, atCredential, onChanged }: CredentialSectionProps) {
  const { t } = useTranslation();
  const { maySetCredentials } = useAllowed();
  const state = useCredential(record, opened, onChanged);
  const section = useRef<HTMLDivElement>(null);
  const saved = record?.usageScope === 'CLOUD_SYNC';
  const ready = state.credential !== undefined;

  useEffect(() => {
    if (atCredential && ready && !maySetCredentials) section.current?.scrollIntoView({ block: 'center' });
  }, [atCredential, ready, maySetCredentials]);

  if (!saved) {
    if (formScope !== 'CLOUD_SYNC') return null;
    return (
      <Text size="xs" c="var(--qv-text-secondary)" data-testid="credential-after-save">
        {t('ai.home.credential_after_save_hint')}
      </Text>
    );
  }
  return (
    <Paper withBorder radius="md" p="md" ref={section} data-testid="credential-section">
      <Stack gap="sm">
        <Group justify="space-between" wrap="nowrap" align="flex-start">
          <div>
            <Text fw={600} component="h3" m={0} size="md">
              {t('ai.home.credential_title')}
            </Text>
            <Text size="xs" c="var(--qv-text-secondary)">
              {t('ai.home.credential_desc')}
            </Text>
          </div>
          {state.credential?.set && <RemoveButton record={record} state={state} />}
        </Group>
        {state.failed ? (
          <Text size="sm">{t('common.load_failed')}</Text>
        ) : !state.credential ? (
          <Skeleton height={20} />
        ) : (
          <>
            <StateLine credential={state.credential} />
            {maySetCredentials ? (
              <SecretForm
                key={String(state.credential.setAt)}
                record={record}
                credential={state.credential}
                state={state}
                focusSecret={atCredential}
              />
            ) : (
              <Text size="xs" c="var(--qv-text-secondary)" data-testid="credential-owner-only">
                {t('ai.home.credential_owner_only')}
              </Text>
            )}
            <Text size="xs" c="var(--qv-text-muted)">
              {t('ai.home.credential_scope_hint')}
            </Text>
          </>
        )}
      </Stack>
    </Paper>
  );
}
