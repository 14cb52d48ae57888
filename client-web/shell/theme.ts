import {
  createTheme,
  mergeThemeOverrides,
  type CSSVariablesResolver,
  type MantineColorsTuple,
  type MantineThemeComponent,
  type MantineThemeOverride,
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
    // A badge's few words are never cut: in a crowded table its column keeps their width.
    Badge: { styles: { root: { textTransform: 'none' }, label: { overflow: 'visible' } } },
    // Without the empty focus stop the library puts first, the menu holds menu items only.
    Menu: { defaultProps: { radius: 'md', withInitialFocusPlaceholder: false } },
    // A dialog's header is a plain block: as a <header> it would be read as a second banner.
    ModalHeader: { defaultProps: { component: 'div' } },
    Modal: {
      defaultProps: { radius: 'md' },
      styles: { header: { background: '#F9F9F9' }, body: { padding: 30 } },
    },
  },
});

// Text in the library's colours that reads below 4.5:1 on the pages' backgrounds (white, the page
// grey, a light badge or button of the same colour), darkened; the brand colours read well enough
// and stay.
const READABLE_TEXT: Record<string, string> = {
  '--mantine-color-dimmed': 'var(--qv-text-muted)',
  '--mantine-color-error': '#b42525',
  '--mantine-color-red-text': '#b42525',
  '--mantine-color-red-light-color': '#b42525',
  '--mantine-color-red-filled': '#c92a2a',
  '--mantine-color-red-filled-hover': '#b02525',
  // Menu items of a colour draw their text in its sixth shade.
  '--mantine-color-red-6': '#b42525',
  '--mantine-color-cyan-light-color': '#0b7285',
  '--mantine-color-grape-light-color': '#862e9c',
  '--mantine-color-violet-light-color': '#6741d9',
  '--mantine-color-gray-light-color': '#495057',
  '--mantine-color-orange-light-color': '#a2510d',
  '--mantine-color-teal-light-color': '#0c7656',
};

export const readableColours: CSSVariablesResolver = () => ({ variables: {}, light: READABLE_TEXT, dark: {} });

/**
 * The theme with the names of the controls that show only an icon (a dialog's close button, the
 * pager's arrows), in the language shown, so that a screen reader can say what they do.
 */
export function themeWithControlNames(t: (key: string) => string): MantineThemeOverride {
  return mergeThemeOverrides(theme, {
    components: {
      Modal: { defaultProps: { closeButtonProps: { 'aria-label': t('common.close') } } },
      Pagination: {
        defaultProps: {
          getControlProps: (control: 'first' | 'previous' | 'last' | 'next') => ({ 'aria-label': t(`common.page_${control}`) }),
        },
      },
    },
  });
}
