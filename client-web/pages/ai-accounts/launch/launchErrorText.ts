import { ApiError } from '../../../api/client';
import { apiErrorText, type TranslateFn } from '../../../api/errorText';
import { launchErrorKind } from '../../../api/launch';

/**
 * A failed launch step in the page's language: the host's refusals by the kind their message
 * names, the service's by its code, anything else with the host's own words.
 */
export function launchErrorText(error: unknown, t: TranslateFn): string {
  const kind = launchErrorKind(error);
  if (kind) return t(`ai.launch.error_${kind}`);
  if (error instanceof ApiError) return apiErrorText(error, t);
  return t('ai.launch.error_other', { reason: error instanceof Error ? error.message : String(error) });
}
