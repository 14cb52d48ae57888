import { Button, Group, Modal, TextInput } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiErrorText } from '../../api/errorText';
import { DISPLAY_NAME_MAX } from '../../api/limits';
import { translate } from '../../i18n';
import { updateDisplayName } from '../../api/session';
import { publishUserUpdate } from '../../api/storage';
import { notifyError, notifySuccess } from '../../shell/notices';

interface DisplayNameDialogProps {
  opened: boolean;
  currentName: string;
  onClose: () => void;
}

export function DisplayNameDialog({ opened, currentName, onClose }: DisplayNameDialogProps) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (opened) {
      setName(currentName);
      setBusy(false);
    }
  }, [opened, currentName]);

  const save = async () => {
    setBusy(true);
    try {
      publishUserUpdate(await updateDisplayName(name.trim()));
      notifySuccess(t('account_setting.edit_display_name_success'));
      onClose();
    } catch (error) {
      notifyError(apiErrorText(error, translate));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      opened={opened}
      onClose={onClose}
      centered
      size="md"
      closeOnClickOutside={false}
      title={t('account_setting.edit_display_name_title')}
    >
      <TextInput
        label={t('account_setting.display_name')}
        placeholder={t('account_setting.edit_display_name_placeholder')}
        description={t('account_setting.edit_display_name_clear_hint')}
        maxLength={DISPLAY_NAME_MAX}
        value={name}
        onChange={(e) => setName(e.currentTarget.value)}
        disabled={busy}
        data-autofocus
        data-testid="display-name-input"
      />
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={onClose} disabled={busy}>
          {t('common.cancel')}
        </Button>
        <Button className="qv-btn-primary" loading={busy} onClick={() => void save()} data-testid="display-name-save">
          {t('common.confirm')}
        </Button>
      </Group>
    </Modal>
  );
}
