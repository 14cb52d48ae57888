import { Button, Group, Modal, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { createAiAccountGroup, updateAiAccountGroup, type AiAccountGroup } from '../../../api/aiAccounts';
import { apiErrorText } from '../../../api/errorText';
import { translate } from '../../../i18n';
import { notifyError, notifySuccess } from '../../../shell/notices';

export const GROUP_NAME_MAX = 64;

/** Checks the name as typed; the trimmed name is what gets sent. */
export function groupNameError(name: string): string | null {
  if (name === '') return 'member_groups.name_required';
  if (name.length > GROUP_NAME_MAX) return 'team_page.group_name_too_long';
  return null;
}

interface GroupDialogProps {
  opened: boolean;
  group: AiAccountGroup | null;
  onClose: () => void;
  onSaved: () => void;
}

export function GroupDialog({ opened, group, onClose, onSaved }: GroupDialogProps) {
  const { t } = useTranslation();
  const [saving, setSaving] = useState(false);
  const form = useForm({
    initialValues: { name: '' },
    validate: { name: (value) => {
      const key = groupNameError(value);
      return key ? t(key) : null;
    } },
  });

  useEffect(() => {
    if (!opened) return;
    form.setValues({ name: group?.name ?? '' });
    form.clearErrors();
    // The form object is stable; refilling follows only the opening and the group.
  }, [opened, group]);

  const save = async (typed: string) => {
    const name = typed.trim();
    setSaving(true);
    try {
      if (group) {
        await updateAiAccountGroup(group.id, name, group.revision);
        notifySuccess(t('member_groups.updated_success'));
      } else {
        await createAiAccountGroup(name);
        notifySuccess(t('member_groups.created_success'));
      }
      onClose();
      onSaved();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      opened={opened}
      onClose={onClose}
      centered
      title={
        <Text fw={600} size="lg">
          {t(group ? 'member_groups.edit_group' : 'member_groups.create_group')}
        </Text>
      }
    >
      <form onSubmit={form.onSubmit((values) => void save(values.name))} noValidate>
        <Stack gap="md">
          <Text size="sm" c="var(--qv-text-muted)" mt={-12}>
            {t(group ? 'team_page.group_edit_subtitle' : 'member_groups.create_subtitle')}
          </Text>
          <TextInput
            withAsterisk
            data-autofocus
            label={t('member_groups.name_label')}
            description={t('member_groups.name_unique_hint')}
            placeholder={t('member_groups.name_placeholder')}
            data-testid="group-name"
            {...form.getInputProps('name')}
          />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              {t('member_groups.cancel')}
            </Button>
            <Button type="submit" className="qv-btn-primary" loading={saving} data-testid="group-save">
              {t(group ? 'member_groups.save' : 'member_groups.create_submit')}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
