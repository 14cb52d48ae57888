import { useCallback, useRef, useState } from 'react';
import { apiErrorText } from '../api/errorText';
import { translate } from '../i18n';
import { notifyError } from './notices';

interface Shown<T> {
  view: string;
  data: T;
  failed: boolean;
}

export interface LoadOptions {
  /** A background refresh: no busy state, and a failure is neither announced nor shown. */
  quiet?: boolean;
}

export interface ViewLoad<T> {
  /** What the view asked for last holds; `empty` while another view's answer is all there is. */
  data: T;
  /** The last answer shown, of whichever view: for what outlives a change of view, like a pager. */
  settled: T;
  /** The view asked for last could not be loaded, and nothing of it is shown. */
  failed: boolean;
  loading: boolean;
  load: (view: string, fetch: () => Promise<T>, options?: LoadOptions) => Promise<void>;
}

/**
 * Loads one view of a list (its tab, search and page, named by `view`) at a time. Only the answer
 * to the latest request is kept, so a slow answer cannot land on a later view; a failure keeps
 * what is shown only when it belongs to the same view.
 */
export function useViewLoad<T>(empty: T): ViewLoad<T> {
  const [wanted, setWanted] = useState<string>();
  const [shown, setShown] = useState<Shown<T>>();
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);
  const emptyData = useRef(empty);

  const load = useCallback(async (view: string, fetch: () => Promise<T>, { quiet = false }: LoadOptions = {}) => {
    const request = ++latest.current;
    const isLatest = () => request === latest.current;
    setWanted(view);
    if (!quiet) setLoading(true);
    try {
      const data = await fetch();
      if (isLatest()) setShown({ view, data, failed: false });
    } catch (error) {
      if (!isLatest() || quiet) return;
      notifyError(apiErrorText(error, translate));
      setShown((current) => (current?.view === view ? current : { view, data: emptyData.current, failed: true }));
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, []);

  const current = shown !== undefined && shown.view === wanted;
  return {
    data: current ? shown.data : emptyData.current,
    settled: shown?.data ?? emptyData.current,
    failed: current && shown.failed,
    loading,
    load,
  };
}
