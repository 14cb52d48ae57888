import { useCallback, useEffect, useRef, useState } from 'react';
import type { AiAccount } from '../../../api/aiAccounts';
import { familyOf, launchKindOf, openTerminal, prepareLaunch, revokeLocalKey, toolOf, type LaunchPreparation } from '../../../api/launch';
import { ensureRelayKeyHeld } from '../../../api/relayHandOver';
import { translate } from '../../../i18n';
import { notifySuccess } from '../../../shell/notices';
import { launchErrorText } from './launchErrorText';

export type DesktopLaunchState =
  | { phase: 'preparing' }
  | { phase: 'ready'; preparation: LaunchPreparation }
  | { phase: 'revoked' }
  | { phase: 'failed'; message: string };

/** The notice for a tool the terminal runs; the catalogue names Claude's after its app. */
export function startedNoticeKey(aiType: string): string {
  return aiType === 'claude' ? 'ai.home.notif_claude_app_started' : `ai.home.notif_${aiType}_started`;
}

const errorText = (error: unknown) => launchErrorText(error, translate);

/**
 * One account's launch in the desktop client: the relay key handed to the host first when the
 * account is the team's, then the account's base URL and local key on the gateway, its revocation,
 * and the terminal. A step's failure is kept as text for the panel to show.
 */
export function useDesktopLaunch(account: AiAccount, userId: string) {
  const [state, setState] = useState<DesktopLaunchState>({ phase: 'preparing' });
  const [actionError, setActionError] = useState<string>();
  const current = useRef(0);

  const prepare = useCallback(async () => {
    const run = ++current.current;
    setState({ phase: 'preparing' });
    setActionError(undefined);
    try {
      if (launchKindOf(account.usageScope) === 'CLOUD_SYNC') await ensureRelayKeyHeld(userId);
      const preparation = await prepareLaunch(account);
      if (run === current.current) setState({ phase: 'ready', preparation });
    } catch (error) {
      if (run === current.current) setState({ phase: 'failed', message: errorText(error) });
    }
  }, [account, userId]);

  useEffect(() => {
    void prepare();
    // A closed panel's late answer must not land in the next one.
    return () => void ++current.current;
  }, [prepare]);

  const revoke = useCallback(async () => {
    setActionError(undefined);
    try {
      await revokeLocalKey(account.id);
      setState({ phase: 'revoked' });
    } catch (error) {
      setActionError(errorText(error));
    }
  }, [account.id]);

  const startTerminal = useCallback(async () => {
    setActionError(undefined);
    const tool = toolOf(familyOf(account.aiType));
    try {
      const start = await openTerminal(account.id, tool);
      notifySuccess(
        start.program === tool ? translate(startedNoticeKey(account.aiType)) : translate('ai.launch.terminal_shell', { program: start.program, tool }),
      );
    } catch (error) {
      setActionError(errorText(error));
    }
  }, [account.id, account.aiType]);

  return { state, actionError, prepare, revoke, startTerminal };
}

export type DesktopLaunch = ReturnType<typeof useDesktopLaunch>;
