import { createTheme, type MantineColorsTuple, type MantineThemeComponent } from '@mantine/core';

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

// Plain settings rather than `Component.extend(...)`: naming a component here would pull its code
// into the sign-in page's script even where only signed-in pages draw it.
const roundedMd: MantineThemeComponent = { defaultProps: { radius: 'md' } };

export const theme = createTheme({
  primaryColor: 'qvBrand',
  primaryShade: { light: 6, dark: 6 },
  colors: { qvBrand },
  components: {
    Button: { defaultProps: { color: 'qvBrand', radius: 'md' }, styles: { root: { flexShrink: 0 } } },
    Checkbox: { defaultProps: { color: 'qvBrand' }, styles: { input: { borderWidth: 2 } } },
    Switch: { defaultProps: { color: 'qvBrand' } },
    Tabs: { defaultProps: { color: 'qvBrand' } },
    SegmentedControl: { defaultProps: { color: 'qvBrand', radius: 'md' } },
    TextInput: roundedMd,
    PasswordInput: roundedMd,
    Select: roundedMd,
    MultiSelect: roundedMd,
    Autocomplete: roundedMd,
    Text: { styles: { root: { overflowWrap: 'break-word' } } },
    Badge: { styles: { root: { textTransform: 'none' } } },
    Menu: roundedMd,
    Modal: {
      defaultProps: { radius: 'md' },
      styles: { header: { background: '#F9F9F9' }, body: { padding: 30 } },
    },
  },
});
