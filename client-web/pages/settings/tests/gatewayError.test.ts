import i18next from 'i18next';
import { afterEach, describe, expect, it } from 'vitest';
import type { GatewayError, GatewayInfo } from '../../../api/host';
import { translate } from '../../../i18n';
import { gatewayErrorText } from '../gatewayError';

const failed = (error: string): GatewayInfo => ({ status: 'failed', web_addr: null, addr: null, error });
const part = (kind: string, parts: Partial<GatewayError>): GatewayError => ({
  kind,
  address: null,
  exit_code: null,
  signal: null,
  detail: null,
  ...parts,
});

afterEach(async () => {
  await i18next.changeLanguage('zh-CN');
});

const CASES = [
  {
    kind: 'exited with a code',
    error: part('exited', { address: '127.0.0.1:5319', exit_code: 1 }),
    host: 'gateway 在 127.0.0.1:5319 上退出（退出码 1）',
    en: 'The gateway on 127.0.0.1:5319 exited (exit code 1)',
  },
  {
    kind: 'ended by a signal',
    error: part('exited', { address: '127.0.0.1:5318', signal: 9 }),
    host: 'gateway 在 127.0.0.1:5318 上退出（被信号 9 终止）',
    en: 'The gateway on 127.0.0.1:5318 was ended by signal 9',
  },
  {
    kind: 'not ready',
    error: part('not_ready', { address: '127.0.0.1:5319' }),
    host: 'gateway 在 127.0.0.1:5319 上未就绪（超时）',
    en: 'The gateway on 127.0.0.1:5319 did not get ready in time',
  },
  {
    kind: 'launch failed',
    error: part('launch_failed', { detail: 'Exec format error' }),
    host: '拉起 gateway 失败: Exec format error',
    en: 'Could not start the gateway: Exec format error',
  },
  {
    kind: 'portable marker',
    error: part('portable_marker', { detail: 'Permission denied' }),
    host: '写 .portable 失败: Permission denied',
    en: 'Could not write .portable: Permission denied',
  },
  {
    kind: 'host folder unknown',
    error: part('host_folder_unknown', { detail: 'No such file or directory' }),
    host: '取主程序目录失败: No such file or directory',
    en: "Could not find the desktop client's own folder: No such file or directory",
  },
  {
    kind: 'not in place',
    error: part('not_in_place', { detail: '/opt/zemko' }),
    host:
      'zemko-gateway 二进制未就位（找过 zemko-gateway / zemko-gateway-x86_64-unknown-linux-gnu）——请先构建 zemko-gateway（cmake --build build --target zemko-gateway），并把它放在 zemko-client 所在的目录：/opt/zemko',
    en: 'zemko-gateway is not in place (looked for zemko-gateway / zemko-gateway-x86_64-unknown-linux-gnu): build it (cmake --build build --target zemko-gateway) and put it in the folder of zemko-client: /opt/zemko',
  },
];

describe('the gateway error worded by its kind', () => {
  it.each(CASES)('$kind: Chinese as the host says it, English of its own', async ({ error, host, en }) => {
    expect(gatewayErrorText(failed(host), error, translate)).toBe(host);
    await i18next.changeLanguage('en');
    expect(gatewayErrorText(failed(host), error, translate)).toBe(en);
  });

  it.each([
    { name: 'without parts (a host without diagnostics)', error: undefined },
    { name: 'of a kind this page does not know', error: part('disk_on_fire', { detail: 'x' }) },
  ])('is the host message $name', async ({ error }) => {
    await i18next.changeLanguage('en');
    expect(gatewayErrorText(failed('网关出错'), error, translate)).toBe('网关出错');
  });

  it('is nothing while the record has no error', () => {
    const running: GatewayInfo = { status: 'running', web_addr: '127.0.0.1:5317', addr: '127.0.0.1:5317', error: null };
    expect(gatewayErrorText(running, part('exited', { address: '127.0.0.1:5317', exit_code: 1 }), translate)).toBeUndefined();
    expect(gatewayErrorText(undefined, null, translate)).toBeUndefined();
  });
});
