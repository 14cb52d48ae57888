import { useRef, type KeyboardEvent } from 'react';

export interface LineTab<K extends string> {
  key: K;
  label: string;
}

interface LineTabsProps<K extends string> {
  tabs: LineTab<K>[];
  active: K;
  onChange: (key: K) => void;
  /** Names the tabs and their panel: `${idPrefix}-tab-${key}` and `${idPrefix}-panel`. */
  idPrefix: string;
}

// The keys a tab list answers to, as the tab pattern of WAI-ARIA has them.
const MOVES: Record<string, (index: number, count: number) => number> = {
  ArrowRight: (index, count) => (index + 1) % count,
  ArrowLeft: (index, count) => (index - 1 + count) % count,
  Home: () => 0,
  End: (_, count) => count - 1,
};

/** A row of text tabs: one stop for Tab, the arrow keys (and Home, End) move between them and select. */
export function LineTabs<K extends string>({ tabs, active, onChange, idPrefix }: LineTabsProps<K>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const move = MOVES[event.key];
    if (!move) return;
    event.preventDefault();
    const next = move(index, tabs.length);
    onChange(tabs[next].key);
    buttons.current[next]?.focus();
  };
  return (
    <div className="qv-line-tabs" role="tablist">
      {tabs.map(({ key, label }, index) => (
        <button
          key={key}
          ref={(element) => {
            buttons.current[index] = element;
          }}
          type="button"
          role="tab"
          id={`${idPrefix}-tab-${key}`}
          aria-selected={active === key}
          aria-controls={`${idPrefix}-panel`}
          tabIndex={active === key ? 0 : -1}
          className={`qv-line-tab${active === key ? ' active' : ''}`}
          onClick={() => onChange(key)}
          onKeyDown={(event) => onKeyDown(event, index)}
          data-testid={`${idPrefix}-tab-${key}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
