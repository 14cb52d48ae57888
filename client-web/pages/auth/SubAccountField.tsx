import '../../shell/afterFirstFrame.css';
import { Autocomplete, type AutocompleteProps } from '@mantine/core';

/** The sub-account sign-in name: a text field with an (empty) suggestion list. */
export function SubAccountField(props: Omit<AutocompleteProps, 'data'>) {
  return <Autocomplete {...props} data={[]} />;
}
