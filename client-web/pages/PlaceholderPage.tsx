import { Title } from '@mantine/core';
import { useTranslation } from 'react-i18next';

/** Stands in for a page of the signed-in area until its own view is built. */
export function PlaceholderPage({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  return (
    <div className="qv-page">
      <Title order={3}>{t(titleKey)}</Title>
    </div>
  );
}
