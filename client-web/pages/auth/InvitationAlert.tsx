import { Alert, Badge, Group, Text } from '@mantine/core';
import { IconTicket, IconUsersGroup, IconX } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import type { InvitePreview } from '../../api/types';
import type { InvitationState } from './useInvitation';

function teamName(preview: InvitePreview, fallback: string): string {
  return preview.company_name || preview.owner_display_name || fallback;
}

export function InvitationAlert({ state, onClose }: { state: InvitationState; onClose: () => void }) {
  const { t } = useTranslation();
  switch (state.kind) {
    case 'idle':
      return null;
    case 'checking':
      return (
        <Alert color="gray" icon={<IconTicket size={18} />} data-testid="invite-alert" data-state="checking">
          {t('new.register.invite.checking')}
        </Alert>
      );
    case 'invalid':
      return (
        <Alert
          color="yellow"
          icon={<IconX size={18} />}
          withCloseButton
          onClose={onClose}
          data-testid="invite-alert"
          data-state="invalid"
        >
          {`${t('new.register.invite.invalid_prefix')} ${state.message}`}
        </Alert>
      );
    case 'valid': {
      const team = teamName(state.preview, t('new.register.invite.fallback_team_name'));
      return (
        <Alert
          color="violet"
          icon={<IconUsersGroup size={18} />}
          withCloseButton
          onClose={onClose}
          data-testid="invite-alert"
          data-state="valid"
          title={
            <Group gap={8} wrap="nowrap">
              <span>{t('new.register.invite.banner_title', { team })}</span>
              <Badge color="violet" variant="light" size="sm">
                {t(`team_page.role_${state.preview.role ?? ''}`)}
              </Badge>
            </Group>
          }
        >
          <Text size="xs" c="dimmed">
            {t('new.register.invite.banner_hint')}
          </Text>
        </Alert>
      );
    }
  }
}
