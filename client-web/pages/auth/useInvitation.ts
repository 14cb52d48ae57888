import { useCallback, useEffect, useRef, useState } from 'react';
import { apiErrorText } from '../../api/errorText';
import { previewInvite, type InviteRef } from '../../api/invitations';
import type { InvitePreview } from '../../api/types';
import { translate } from '../../i18n';

export type InvitationState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'valid'; ref: InviteRef; preview: InvitePreview }
  | { kind: 'invalid'; message: string };

/**
 * Invitation checks of the registration form. Only the newest check may
 * change the state; answers to older ones, or after the page is left, are dropped.
 */
export function useInvitation(linkToken: string | undefined) {
  const [state, setState] = useState<InvitationState>({ kind: 'idle' });
  const generation = useRef(0);

  const check = useCallback(async (ref: InviteRef): Promise<boolean> => {
    const mine = ++generation.current;
    setState({ kind: 'checking' });
    try {
      const preview = await previewInvite(ref);
      if (mine !== generation.current) return false;
      setState({ kind: 'valid', ref, preview });
      return true;
    } catch (error) {
      if (mine === generation.current) setState({ kind: 'invalid', message: apiErrorText(error, translate) });
      return false;
    }
  }, []);

  useEffect(() => {
    if (linkToken) void check({ token: linkToken });
    return () => {
      generation.current++;
    };
  }, [linkToken, check]);

  const reset = useCallback(() => {
    generation.current++;
    setState({ kind: 'idle' });
  }, []);

  return { state, check, reset };
}
