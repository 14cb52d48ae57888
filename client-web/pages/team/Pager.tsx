import { Group, Pagination, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';

interface PagerProps {
  total: number;
  totalPages: number;
  page: number;
  onPage: (page: number) => void;
}

/** Total on the left, page selector on the right; hidden while there is nothing to count. */
export function Pager({ total, totalPages, page, onPage }: PagerProps) {
  const { t } = useTranslation();
  if (total <= 0) return null;
  return (
    <Group justify="space-between" data-testid="pager">
      <Text size="sm" c="var(--qv-text-secondary)">
        {t('subUsers.pagination_total', { total })}
      </Text>
      <Pagination total={Math.max(totalPages, 1)} value={page} onChange={onPage} size="sm" />
    </Group>
  );
}
