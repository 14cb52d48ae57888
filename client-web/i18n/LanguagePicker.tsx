import { ComboboxChevron, InputBase } from '@mantine/core';
import { lazy, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openConfirm } from '../shell/dialogs';
import { Later } from '../shell/Later';
import { Flag } from './Flag';
import { languageOf, switchLanguageAndReload } from './index';

// The select with its floating list is a script of its own, loaded right after the first frame;
// until it is there, a closed field that looks the same stands in and remembers a click.
const LanguageSelect = lazy(() => import('./LanguageSelect').then((module) => ({ default: module.LanguageSelect })));

/** Language select of the sign-in page; a change asks first, then reloads the document. */
export function LanguagePicker() {
  const { t, i18n } = useTranslation();
  const current = languageOf(i18n.language);
  const [clickedEarly, setClickedEarly] = useState(false);

  const choose = (value: string | null) => {
    const chosen = languageOf(value);
    if (!chosen || chosen.code === current?.code) return;
    openConfirm({
      title: t('layout.change_language_title'),
      body: t('layout.change_language_tips'),
      confirmLabel: t('layout.question_confirm'),
      cancelLabel: t('layout.exit_confirm_btn_no'),
      onConfirm: () => switchLanguageAndReload(chosen.code),
    });
  };

  const field = {
    'aria-label': t('layout.language_label'),
    'data-testid': 'language-picker',
    size: 'xs',
    radius: 'xl',
    w: 160,
    leftSection: current ? <Flag code={current.flag} width={22} /> : null,
    leftSectionWidth: '3em',
    leftSectionPointerEvents: 'none',
  } as const;
  const standIn = (
    <InputBase
      {...field}
      readOnly
      pointer
      value={current?.name ?? ''}
      rightSection={<ComboboxChevron size="xs" />}
      rightSectionPointerEvents="none"
      onClick={() => setClickedEarly(true)}
    />
  );
  return (
    <Later standIn={standIn}>
      <LanguageSelect {...field} value={current?.code ?? null} onChange={choose} defaultDropdownOpened={clickedEarly} />
    </Later>
  );
}
