import { Button, Group, Modal, MultiSelect, SegmentedControl, Select, SimpleGrid, Stack, Switch, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  AI_PLATFORMS,
  AI_TYPES,
  createAiAccount,
  DEV_TOOLS,
  updateAiAccount,
  type AiAccount,
  type AiAccountFields,
  type Revision,
} from '../../api/aiAccounts';
import { apiErrorText } from '../../api/errorText';
import { AI_ACCOUNT_TEXT_MAX } from '../../api/limits';
import { translate } from '../../i18n';
import { notifyError, notifySuccess } from '../../shell/notices';
import { AccountBudgetSection } from './AccountBudgetSection';
import { CredentialSection } from './credential/CredentialSection';

export interface AiAccountFormValues {
  name: string;
  account: string;
  aiType: string | null;
  platform: string | null;
  accountType: string;
  usageScope: string;
  supportedDevTools: string[];
  autoRenew: boolean;
}

const DEFAULTS: AiAccountFormValues = {
  name: '',
  account: '',
  aiType: null,
  platform: null,
  accountType: 'SELF_BUILT',
  usageScope: 'LOCAL',
  supportedDevTools: [],
  autoRenew: false,
};

export function formValuesOf(record: AiAccount | null): AiAccountFormValues {
  if (!record) return { ...DEFAULTS, supportedDevTools: [] };
  return {
    name: record.name,
    account: record.account,
    aiType: record.aiType,
    platform: record.platform ?? null,
    accountType: record.accountType,
    usageScope: record.usageScope,
    supportedDevTools: [...(record.supportedDevTools ?? [])],
    autoRenew: record.autoRenew,
  };
}

/** The request body: trimmed texts, and no platform as null rather than an empty text. */
export function requestFields(values: AiAccountFormValues): AiAccountFields {
  const platform = values.platform?.trim() ?? '';
  return {
    name: values.name.trim(),
    account: values.account.trim(),
    aiType: values.aiType ?? '',
    platform: platform === '' ? null : platform,
    accountType: values.accountType,
    usageScope: values.usageScope,
    supportedDevTools: values.supportedDevTools,
    autoRenew: values.autoRenew,
  };
}

interface AiAccountDialogProps {
  opened: boolean;
  record: AiAccount | null;
  /** Opened for the record's credential rather than its fields. */
  atCredential?: boolean;
  onClose: () => void;
  onSaved: () => void;
  /** The record's credential was set, replaced or removed. */
  onCredentialChanged?: () => void;
  /** The record's monthly budget was saved. */
  onBudgetChanged?: () => void;
}

function Caption({ children }: { children: string }) {
  return (
    <Text size="sm" fw={500} mb={4}>
      {children}
    </Text>
  );
}

export function AiAccountDialog({ opened, record, atCredential = false, onClose, onSaved, onCredentialChanged, onBudgetChanged }: AiAccountDialogProps) {
  const { t } = useTranslation();
  const [saving, setSaving] = useState(false);
  // Focus moves to the credential only once the dialog has come in, after its own first focus.
  const [entered, setEntered] = useState(false);
  // The revision the edit began from, so a list refresh meanwhile cannot hide someone else's change.
  const loadedRevision = useRef<Revision | undefined>(undefined);
  const form = useForm<AiAccountFormValues>({
    initialValues: formValuesOf(null),
    validate: {
      name: (value) => (value.trim() ? null : t('ai.home.add_own_account_name_required')),
      account: (value) => (value.trim() ? null : t('ai.home.add_own_account_account_required')),
      aiType: (value) => (value ? null : t('ai.home.add_own_account_ai_type_required')),
    },
  });

  useEffect(() => {
    if (!opened) return;
    form.setValues(formValuesOf(record));
    form.clearErrors();
    loadedRevision.current = record?.revision;
    // The form object is stable; refilling follows only the opening and the record.
  }, [opened, record]);

  const save = async (values: AiAccountFormValues) => {
    const fields = requestFields(values);
    setSaving(true);
    try {
      if (record) {
        await updateAiAccount(record.id, fields, loadedRevision.current as Revision);
        notifySuccess(t('ai.home.notif_edit_own_account_success'));
      } else {
        await createAiAccount(fields);
        notifySuccess(t('ai.home.notif_add_own_account_success'));
      }
      onClose();
      onSaved();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setSaving(false);
    }
  };

  const option = (value: string) => ({ value, label: value });

  return (
    <Modal
      opened={opened}
      onClose={onClose}
      centered
      radius="md"
      size="lg"
      transitionProps={{ onEntered: () => setEntered(true), onExited: () => setEntered(false) }}
      title={
        <Text fw={600} size="lg">
          {t(record ? 'ai.home.edit_own_account_modal_title' : 'ai.home.add_own_account_modal_title')}
        </Text>
      }
    >
      <form onSubmit={form.onSubmit((values) => void save(values))} noValidate data-testid="ai-account-form">
        <Stack gap="md">
          <Text size="sm" c="var(--qv-text-muted)" mt={-12}>
            {t('ai.home.add_own_account_modal_subtitle')}
          </Text>
          <TextInput
            withAsterisk
            data-autofocus
            label={t('ai.home.add_own_account_name')}
            placeholder={t('ai.home.add_own_account_name_placeholder')}
            maxLength={AI_ACCOUNT_TEXT_MAX}
            data-testid="ai-account-name"
            {...form.getInputProps('name')}
          />
          <TextInput
            withAsterisk
            label={t('ai.home.add_own_account_account_label')}
            placeholder={t('ai.home.add_own_account_account_placeholder')}
            maxLength={AI_ACCOUNT_TEXT_MAX}
            data-testid="ai-account-account"
            {...form.getInputProps('account')}
          />
          <SimpleGrid cols={2}>
            <Select
              withAsterisk
              label={t('ai.home.add_own_account_ai_type')}
              placeholder={t('ai.home.add_own_account_ai_type_placeholder')}
              data={AI_TYPES.map(option)}
              allowDeselect={false}
              data-testid="ai-account-ai-type"
              {...form.getInputProps('aiType')}
            />
            <Select
              clearable
              label={t('ai.home.add_own_account_platform')}
              placeholder={t('ai.home.add_own_account_platform_placeholder')}
              data={AI_PLATFORMS.map(option)}
              data-testid="ai-account-platform"
              {...form.getInputProps('platform')}
            />
          </SimpleGrid>
          <SimpleGrid cols={2}>
            <div>
              <Caption>{t('ai.home.add_own_account_account_type')}</Caption>
              <SegmentedControl
                fullWidth
                data={[
                  { value: 'SELF_BUILT', label: t('ai.home.account_type_self_built') },
                  { value: 'REMOTE', label: t('ai.home.account_type_remote') },
                ]}
                {...form.getInputProps('accountType')}
              />
            </div>
            <div>
              <Caption>{t('ai.home.add_own_account_usage')}</Caption>
              <SegmentedControl
                fullWidth
                data={[
                  { value: 'LOCAL', label: t('ai.home.add_own_account_usage_local') },
                  { value: 'CLOUD_SYNC', label: t('ai.home.add_own_account_usage_cloud') },
                ]}
                {...form.getInputProps('usageScope')}
              />
            </div>
          </SimpleGrid>
          <MultiSelect
            searchable
            label={t('ai.home.add_own_account_supported_dev_tools')}
            placeholder={t('ai.home.add_own_account_supported_dev_tools_placeholder')}
            data={DEV_TOOLS.map(option)}
            data-testid="ai-account-dev-tools"
            {...form.getInputProps('supportedDevTools')}
          />
          <Switch
            label={t('ai.home.auto_renew_label')}
            data-testid="ai-account-auto-renew"
            {...form.getInputProps('autoRenew', { type: 'checkbox' })}
          />
          <Group justify="flex-end" mt="sm">
            <Button variant="default" onClick={onClose}>
              {t('ai.home.btn_cancel')}
            </Button>
            <Button type="submit" className="qv-btn-primary" loading={saving} data-testid="ai-account-save">
              {t('ai.home.btn_save')}
            </Button>
          </Group>
        </Stack>
      </form>
      <Stack mt="lg">
        <CredentialSection
          opened={opened}
          record={record}
          formScope={form.values.usageScope}
          atCredential={atCredential && entered}
          onChanged={() => onCredentialChanged?.()}
        />
        <AccountBudgetSection record={record} onChanged={() => onBudgetChanged?.()} />
      </Stack>
    </Modal>
  );
}
