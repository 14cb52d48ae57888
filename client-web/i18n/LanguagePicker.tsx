import { Group, Select } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { openConfirm } from '../shell/dialogs';
import { Flag } from './Flag';
import { LANGUAGES, switchLanguageAndReload, type LanguageCode } from './index';

const OPTIONS = LANGUAGES.map((l) => ({ value: l.code, label: l.name }));

function languageOf(code: string | null) {
  return LANGUAGES.find((l) => l.code === code);
}

/** Language select of the sign-in page; a change asks first, then reloads the document. */
export function LanguagePicker() {
  const { t, i18n } = useTranslation();
  const current = languageOf(i18n.language);

  const choose = (value: string | null) => {
    const chosen = languageOf(value);
    if (!chosen || chosen.code === current?.code) return;
    openConfirm({
      title: t('layout.change_language_title'),
      body: t('layout.change_language_tips'),
      confirmLabel: t('layout.question_confirm'),
      cancelLabel: t('layout.exit_confirm_btn_no'),
      onConfirm: () => switchLanguageAndReload(chosen.code as LanguageCode),
    });
  };

  return (
    <Select
      aria-label={t('layout.language_label')}
      data-testid="language-picker"
      size="xs"
      radius="xl"
      w={160}
      data={OPTIONS}
      value={current?.code ?? null}
      onChange={choose}
      allowDeselect={false}
      maxDropdownHeight={200}
      leftSection={current ? <Flag code={current.flag} width={22} /> : null}
      leftSectionWidth="3em"
      leftSectionPointerEvents="none"
      renderOption={({ option }) => {
        const language = languageOf(option.value);
        return (
          <Group gap={6} wrap="nowrap">
            {language && <Flag code={language.flag} width={23} />}
            <span>{option.label}</span>
          </Group>
        );
      }}
    />
  );
}
