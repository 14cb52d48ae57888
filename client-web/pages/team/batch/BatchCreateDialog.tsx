import { ActionIcon, Button, Group, Modal, PasswordInput, ScrollArea, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { IconMail, IconPlus, IconTrash, IconUsersPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../../api/errorText';
import { DISPLAY_NAME_MAX } from '../../../api/limits';
import { batchCreateSubUsers, type CreatedMember, type PasswordMode } from '../../../api/team';
import { translate } from '../../../i18n';
import { notifyError, notifySuccess } from '../../../shell/notices';
import { BATCH_LIMIT, batchRequest, checkBatch, emptyRow, type BatchRowDraft, type BatchRowErrors } from './batchForm';

interface BatchCreateDialogProps {
  opened: boolean;
  onClose: () => void;
  onCreated: (members: CreatedMember[]) => void;
}

interface RowEditorProps {
  row: BatchRowDraft;
  errors: BatchRowErrors;
  removable: boolean;
  onChange: (field: keyof BatchRowDraft, value: string) => void;
  onRemove: () => void;
}

function RowEditor({ row, errors, removable, onChange, onRemove }: RowEditorProps) {
  const { t } = useTranslation();
  return (
    <Group align="flex-start" wrap="nowrap" gap="sm" data-testid="batch-row">
      <TextInput
        style={{ flex: 1 }}
        placeholder={t('team_page.batch.name_placeholder')}
        value={row.displayName}
        onChange={(e) => onChange('displayName', e.currentTarget.value)}
        error={errors.displayName && t(errors.displayName)}
        maxLength={DISPLAY_NAME_MAX}
        data-testid="batch-name"
      />
      <TextInput
        style={{ flex: 1 }}
        placeholder={t('team_page.batch.email_placeholder')}
        leftSection={<IconMail size={16} />}
        value={row.email}
        onChange={(e) => onChange('email', e.currentTarget.value)}
        error={errors.email && t(errors.email)}
        data-testid="batch-email"
      />
      <ActionIcon
        variant="subtle"
        color="red"
        size="lg"
        disabled={!removable}
        aria-label={t('team_page.batch.remove_row')}
        onClick={onRemove}
      >
        <IconTrash size={16} />
      </ActionIcon>
    </Group>
  );
}

/** Rows, mode and password survive closing the dialog; a successful creation resets them. */
export function BatchCreateDialog({ opened, onClose, onCreated }: BatchCreateDialogProps) {
  const { t } = useTranslation();
  const [rows, setRows] = useState<BatchRowDraft[]>([emptyRow()]);
  const [rowErrors, setRowErrors] = useState<BatchRowErrors[]>([]);
  const [mode, setMode] = useState<PasswordMode>('RANDOM');
  const [fixedPassword, setFixedPassword] = useState('');
  const [fixedPasswordError, setFixedPasswordError] = useState<string>();
  const [saving, setSaving] = useState(false);

  const reset = () => {
    setRows([emptyRow()]);
    setRowErrors([]);
    setMode('RANDOM');
    setFixedPassword('');
    setFixedPasswordError(undefined);
  };

  const changeRow = (index: number, field: keyof BatchRowDraft, value: string) => {
    setRows((current) => current.map((row, i) => (i === index ? { ...row, [field]: value } : row)));
    setRowErrors((current) => current.map((errors, i) => (i === index ? { ...errors, [field]: undefined } : errors)));
  };

  const addRow = () => {
    if (rows.length >= BATCH_LIMIT) {
      notifySuccess(t('team_page.batch.limit_reached', { max: BATCH_LIMIT }));
      return;
    }
    setRows((current) => [...current, emptyRow()]);
  };

  const removeRow = (index: number) => {
    if (rows.length <= 1) return;
    setRows((current) => current.filter((_, i) => i !== index));
    setRowErrors((current) => current.filter((_, i) => i !== index));
  };

  const submit = async () => {
    const check = checkBatch(rows, mode, fixedPassword);
    setRowErrors(check.rowErrors);
    setFixedPasswordError(check.fixedPasswordError);
    if (!check.ok) return;
    setSaving(true);
    try {
      const created = await batchCreateSubUsers(batchRequest(rows, mode, fixedPassword));
      onCreated(created);
      reset();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} centered size="lg" title={t('team_page.batch.title')}>
      <Stack gap="md">
        <Text size="sm" c="var(--qv-text-muted)">
          {t('team_page.batch.subtitle')}
        </Text>
        <ScrollArea.Autosize mah={320} mih={80} type="auto" offsetScrollbars>
          <Stack gap="sm">
            {rows.map((row, index) => (
              <RowEditor
                // Rows have no identity of their own; their place is their key.
                key={index}
                row={row}
                errors={rowErrors[index] ?? {}}
                removable={rows.length > 1}
                onChange={(field, value) => changeRow(index, field, value)}
                onRemove={() => removeRow(index)}
              />
            ))}
          </Stack>
        </ScrollArea.Autosize>
        <div>
          <Button size="compact-sm" variant="light" leftSection={<IconPlus size={14} />} onClick={addRow} data-testid="batch-add-row">
            {t('team_page.batch.add_row')}
          </Button>
        </div>
        <Group justify="space-between" align="flex-start" wrap="nowrap">
          <Stack gap={6}>
            <Text size="sm" fw={500}>
              {t('team_page.form_password_type_label')}
            </Text>
            <SegmentedControl
              value={mode}
              onChange={(value) => setMode(value as PasswordMode)}
              data={[
                { value: 'RANDOM', label: t('team_page.form_password_random') },
                { value: 'FIXED', label: t('team_page.form_password_fixed') },
              ]}
              data-testid="batch-mode"
            />
          </Stack>
          {mode === 'FIXED' && (
            <PasswordInput
              w={260}
              label={t('team_page.form_fixed_password_label')}
              placeholder={t('team_page.form_fixed_password_placeholder')}
              value={fixedPassword}
              onChange={(e) => {
                setFixedPassword(e.currentTarget.value);
                setFixedPasswordError(undefined);
              }}
              error={fixedPasswordError && t(fixedPasswordError)}
              data-testid="batch-fixed-password"
            />
          )}
        </Group>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {t('team_page.btn_cancel')}
          </Button>
          <Button leftSection={<IconUsersPlus size={16} />} loading={saving} onClick={() => void submit()} data-testid="batch-submit">
            {t('team_page.batch.submit')}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
