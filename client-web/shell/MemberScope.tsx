import { Alert } from '@mantine/core';
import { IconInfoCircle } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';

/** Says plainly what a member may do, where a member finds nothing to manage. */
export function MemberScope() {
  const { t } = useTranslation();
  return (
    <Alert variant="light" color="qvBrand" icon={<IconInfoCircle size={16} />} data-testid="member-scope">
      {t('permissions.member_scope')}
    </Alert>
  );
}
