import { useCallback, useEffect, useState } from 'react';
import type { AiAccount } from '../../../api/aiAccounts';
import {
  getAiAccountCredential,
  removeAiAccountCredential,
  setAiAccountCredential,
  type AiAccountCredential,
  type NewCredential,
} from '../../../api/credentials';
import { apiErrorText } from '../../../api/errorText';
import { translate } from '../../../i18n';
import { notifyError, notifySuccess } from '../../../shell/notices';

export interface CredentialState {
  credential: AiAccountCredential | undefined;
  loading: boolean;
  failed: boolean;
  /** True when saved; the caller then forgets the secret it holds. */
  save: (request: NewCredential) => Promise<boolean>;
  remove: () => Promise<void>;
}

/** The team credential of a saved remote-sync account while its dialog is open. */
export function useCredential(record: AiAccount | null, opened: boolean, onChanged: () => void): CredentialState {
  const [credential, setCredential] = useState<AiAccountCredential>();
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const shared = opened && record !== null && record.usageScope === 'CLOUD_SYNC';

  const load = useCallback(async () => {
    if (!record) return;
    setLoading(true);
    try {
      setCredential(await getAiAccountCredential(record.id));
      setFailed(false);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      setFailed(true);
    } finally {
      setLoading(false);
    }
  }, [record]);

  useEffect(() => {
    setCredential(undefined);
    setFailed(false);
    if (shared) void load();
  }, [shared, load]);

  const save = async (request: NewCredential) => {
    if (!record) return false;
    try {
      setCredential(await setAiAccountCredential(record.id, request));
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      return false;
    }
    notifySuccess(translate('ai.home.notif_credential_saved'));
    onChanged();
    return true;
  };

  const remove = async () => {
    if (!record) return;
    try {
      await removeAiAccountCredential(record.id);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      return;
    }
    notifySuccess(translate('ai.home.notif_credential_removed'));
    onChanged();
    await load();
  };

  return { credential, loading, failed, save, remove };
}
