import { useCallback, useEffect, useState } from 'react';
import { apiErrorText } from '../../../api/errorText';
import { createRelayKey, listRelayKeys, revokeRelayKey, type CreatedRelayKey, type RelayKey } from '../../../api/relayKeys';
import { translate } from '../../../i18n';
import { notifyError, notifySuccess } from '../../../shell/notices';

export interface RelayKeys {
  keys: RelayKey[];
  loading: boolean;
  failed: boolean;
  /** The key just made, until its dialog is closed; nothing keeps it after that. */
  created: CreatedRelayKey | null;
  create: (name: string) => Promise<boolean>;
  revoke: (key: RelayKey) => Promise<void>;
  forgetCreated: () => void;
}

/** The signed-in user's own relay keys. */
export function useRelayKeys(): RelayKeys {
  const [keys, setKeys] = useState<RelayKey[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [created, setCreated] = useState<CreatedRelayKey | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setKeys(await listRelayKeys());
      setFailed(false);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      setFailed(true);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const create = async (name: string) => {
    try {
      setCreated(await createRelayKey(name));
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      return false;
    }
    await load();
    return true;
  };

  const revoke = async (key: RelayKey) => {
    try {
      await revokeRelayKey(key.id);
    } catch (error) {
      notifyError(apiErrorText(error, translate));
      return;
    }
    notifySuccess(translate('account_setting.relay_key_revoked'));
    await load();
  };

  return { keys, loading, failed, created, create, revoke, forgetCreated: () => setCreated(null) };
}
