import { SegmentedControl } from '@mantine/core';

export interface CountTab {
  key: string;
  label: string;
  count?: number;
}

interface CountTabsProps {
  tabs: CountTab[];
  active: string;
  onChange: (key: string) => void;
}

/** Segmented status filter whose options carry an optional count. */
export function CountTabs({ tabs, active, onChange }: CountTabsProps) {
  return (
    <SegmentedControl
      // A white pill on the grey track: the brand fill of other segmented controls would hide the dark label.
      color="white"
      size="sm"
      radius="xl"
      value={active}
      onChange={onChange}
      data={tabs.map((tab) => ({
        value: tab.key,
        label: tab.count === undefined ? tab.label : `${tab.label} ${tab.count}`,
      }))}
      classNames={{ root: 'qv-count-tabs', indicator: 'qv-count-tabs-indicator', label: 'qv-count-tabs-label' }}
    />
  );
}
