import {
  Autocomplete,
  Badge,
  Button,
  Checkbox,
  createTheme,
  Menu,
  Modal,
  MultiSelect,
  PasswordInput,
  SegmentedControl,
  Select,
  Switch,
  Tabs,
  Text,
  TextInput,
  type MantineColorsTuple,
} from '@mantine/core';

export const qvBrand: MantineColorsTuple = [
  '#f3f2ff',
  '#ebe9ff',
  '#d9d6ff',
  '#bcb5ff',
  '#9489ff',
  '#5548fb',
  '#493bdc',
  '#3d31b8',
  '#332a94',
  '#2c2876',
];

const roundedMd = { defaultProps: { radius: 'md' } };

export const theme = createTheme({
  primaryColor: 'qvBrand',
  primaryShade: { light: 6, dark: 6 },
  colors: { qvBrand },
  components: {
    Button: Button.extend({ defaultProps: { color: 'qvBrand', radius: 'md' }, styles: { root: { flexShrink: 0 } } }),
    Checkbox: Checkbox.extend({ defaultProps: { color: 'qvBrand' }, styles: { input: { borderWidth: 2 } } }),
    Switch: Switch.extend({ defaultProps: { color: 'qvBrand' } }),
    Tabs: Tabs.extend({ defaultProps: { color: 'qvBrand' } }),
    SegmentedControl: SegmentedControl.extend({ defaultProps: { color: 'qvBrand', radius: 'md' } }),
    TextInput: TextInput.extend(roundedMd),
    PasswordInput: PasswordInput.extend(roundedMd),
    Select: Select.extend(roundedMd),
    MultiSelect: MultiSelect.extend(roundedMd),
    Autocomplete: Autocomplete.extend(roundedMd),
    Text: Text.extend({ styles: { root: { overflowWrap: 'break-word' } } }),
    Badge: Badge.extend({ styles: { root: { textTransform: 'none' } } }),
    Menu: Menu.extend(roundedMd),
    Modal: Modal.extend({
      defaultProps: { radius: 'md' },
      styles: { header: { background: '#F9F9F9' }, body: { padding: 30 } },
    }),
  },
});
