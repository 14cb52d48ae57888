import type { GatewayError, GatewayInfo } from '../../api/host';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

const KINDS_WITH_DETAIL = ['host_folder_unknown', 'not_in_place', 'portable_marker', 'launch_failed'];

/** The catalogue key and values that word an error of this kind; none for a kind this page does not know. */
function wording(error: GatewayError): [string, Record<string, unknown>] | undefined {
  if (KINDS_WITH_DETAIL.includes(error.kind)) return [`local_setting.gateway_error_${error.kind}`, { detail: error.detail ?? '' }];
  if (error.kind === 'not_ready') return ['local_setting.gateway_error_not_ready', { address: error.address }];
  if (error.kind !== 'exited') return undefined;
  return error.signal !== null
    ? ['local_setting.gateway_error_exited_signal', { address: error.address, signal: error.signal }]
    : ['local_setting.gateway_error_exited_code', { address: error.address, code: error.exit_code }];
}

/**
 * The gateway's error in the page's language, worded from its kind. The host's own message stands
 * when the parts are not known (yet), or belong to a kind this page does not know.
 */
export function gatewayErrorText(info: GatewayInfo | undefined, error: GatewayError | null | undefined, t: Translate): string | undefined {
  if (!info?.error) return undefined;
  const worded = error ? wording(error) : undefined;
  return worded ? t(...worded) : info.error;
}
