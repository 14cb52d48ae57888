import { Anchor } from '@mantine/core';
import type { ReactNode } from 'react';

/** The small violet text links of the sign-in page. */
export function PanelLink({ onClick, children, testId }: { onClick: () => void; children: ReactNode; testId?: string }) {
  return (
    <Anchor component="button" type="button" size="sm" c="var(--qv-primary)" onClick={onClick} data-testid={testId}>
      {children}
    </Anchor>
  );
}
