import '../shell/afterFirstFrame.css';
import { Group, Select, type SelectProps } from '@mantine/core';
import { Flag } from './Flag';
import { LANGUAGES, languageOf } from './index';

const OPTIONS = LANGUAGES.map((l) => ({ value: l.code, label: l.name }));

const renderOption: SelectProps['renderOption'] = ({ option }) => {
  const language = languageOf(option.value);
  return (
    <Group gap={6} wrap="nowrap">
      {language && <Flag code={language.flag} width={23} />}
      <span>{option.label}</span>
    </Group>
  );
};

/** The language picker's select with its list of languages, each drawn as its flag and name. */
export function LanguageSelect(props: SelectProps) {
  return <Select {...props} data={OPTIONS} allowDeselect={false} maxDropdownHeight={200} renderOption={renderOption} />;
}
