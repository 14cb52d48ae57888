import type { DebugPortInfo, GatewayDiagnostics, GatewayInfo, HostIdentity } from '../../api/host';
import { gatewayErrorText, type Translate } from './gatewayError';

export interface DiagnosticFacts {
  identity?: HostIdentity;
  webVersion: string;
  serviceOrigin: string;
  language: string;
  gateway?: GatewayInfo;
  gatewayDiagnostics?: GatewayDiagnostics;
  debugPort?: DebugPortInfo;
}

const shown = (value: string | null | undefined) => (value ? value : '-');

/**
 * The text a user pastes into a support request: versions, gateway state and service origin, and
 * the gateway's last messages. It is built only from these facts, so no token or password of the
 * client can reach it; the host masks what looks like one in the gateway's messages.
 */
export function diagnosticText(facts: DiagnosticFacts, t: Translate): string {
  const { identity, gateway, debugPort } = facts;
  const output = facts.gatewayDiagnostics?.standard_error ?? [];
  const debugText = debugPort
    ? t(debugPort.enabled ? 'local_setting.debug_port_on' : 'local_setting.debug_port_off', { port: debugPort.port })
    : '-';
  const lines: [string, string][] = [
    ['local_setting.product', shown(identity?.name)],
    ['local_setting.host_version', shown(identity?.version)],
    ['local_setting.web_version', facts.webVersion],
    ['local_setting.language', facts.language],
    ['local_setting.service_origin', facts.serviceOrigin],
    ['local_setting.gateway_status', gateway ? t(`local_setting.gateway_status_${gateway.status}`) : '-'],
    ['local_setting.gateway_web_addr', shown(gateway?.web_addr)],
    ['local_setting.gateway_addr', shown(gateway?.addr)],
    ['local_setting.gateway_error', shown(gatewayErrorText(gateway, facts.gatewayDiagnostics?.error, t))],
    ['local_setting.debug_port', debugText],
  ];
  const text = lines.map(([key, value]) => `${t(key)}: ${value}`).join('\n');
  return output.length === 0 ? text : `${text}\n${t('local_setting.gateway_output')}:\n${output.join('\n')}`;
}
