// How the real host treats what it starts and how it ends: clean children, orderly exits on
// termination signals, and an installed copy run by a normal user.
import { spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readlinkSync,
  rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { evaluate } from '../harness/cdp';
import {
  HOST_BINARY,
  gatewayProcesses,
  isRunning,
  startHost,
  stopHost,
  waitFor,
  waitForPort,
  type Host,
} from '../harness/host';
import { expect, test } from '../harness/fixtures';
import { bridgePage, settledGatewayInfo } from '../harness/gateway';

/** Descriptor number → what it refers to, for process `pid`. */
function descriptors(pid: number): Map<number, string> {
  const found = new Map<number, string>();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      found.set(Number(fd), readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // Closed while the table was read.
    }
  }
  return found;
}

test('the gateway holds none of the host descriptors', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);
  const page = await bridgePage(); // a DevTools connection stays open meanwhile
  try {
    expect((await settledGatewayInfo(page)).status).toBe('running');
    const [gateway] = gatewayProcesses(host.pid);
    const own = descriptors(gateway);
    // Sockets, pipes and files are named by their inode, so one held by both processes shows up in
    // both tables; anonymous inodes (epoll, eventfd) share one name and say nothing.
    const hostTargets = new Set(descriptors(host.pid).values());
    expect(own.get(0)).toBe(descriptors(host.pid).get(0));
    expect(own.get(1)).toBe('/dev/null');
    // Standard error is the pipe whose other end the host reads for the gateway's last lines.
    expect(own.get(2)).toMatch(/^pipe:\[\d+\]$/);
    expect(hostTargets.has(own.get(2)!)).toBe(true);

    const shared = [...own]
      .filter(([fd, target]) => fd > 2 && hostTargets.has(target) && !target.startsWith('anon_inode:'))
      .map(([fd, target]) => `${fd} -> ${target}`);
    expect(shared).toEqual([]);
  } finally {
    await page.close();
  }
});

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP'] as const) {
  test(`${signal} closes the window in order: storage kept, gateway stopped`, async ({ launch }) => {
    const home = mkdtempSync(join(tmpdir(), 'zemko-e2e-signal-'));
    try {
      const first = await launch({ home });
      await waitForPort(first);
      const page = await bridgePage();
      expect((await settledGatewayInfo(page)).status).toBe('running');
      const [gateway] = gatewayProcesses(first.pid);
      // Written the moment before the signal, as a page does.
      await evaluate(page, `localStorage.setItem('zemko.lang', 'en')`);
      await page.close();

      process.kill(first.pid, signal);
      expect(await waitFor(() => first.exited(), 20_000), 'the host ends by itself').toBe(true);
      expect(first.process.signalCode, 'the host exited instead of dying of the signal').toBeNull();
      expect(isRunning(gateway), 'no gateway is left').toBe(false);
      expect(existsSync(join(dirname(HOST_BINARY), 'data', 'gateway.json')), 'no stale gateway.json').toBe(
        false,
      );

      const second = await launch({ home });
      await waitForPort(second);
      const again = await bridgePage();
      try {
        expect(await evaluate(again, `localStorage.getItem('zemko.lang')`)).toBe('en');
      } finally {
        await again.close();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
}

test('a second start on the same profile shows the running window and ends', async ({ launch }) => {
  const first = await launch();
  await waitForPort(first);
  const page = await bridgePage();
  // Started past the fixture, whose check for a free debug port the first host fails by design.
  const second = startHost({ home: first.home, debugKey: false });
  try {
    expect((await settledGatewayInfo(page)).status).toBe('running');
    await evaluate(page, `localStorage.setItem('zemko.lang', 'en')`);

    expect(await waitFor(() => second.exited(), 30_000), 'the second start ends by itself').toBe(true);
    expect(second.process.exitCode).toBe(0);
    expect(second.stdout()).toContain('[instance] zemko-client already runs on this profile; its window was shown');
    expect(first.exited()).toBe(false);
    expect(existsSync(join(dirname(HOST_BINARY), 'data', 'gateway.json')), 'the first host\'s gateway.json').toBe(true);
    expect((await settledGatewayInfo(page)).status).toBe('running');
    expect(await evaluate(page, `localStorage.getItem('zemko.lang')`)).toBe('en');
  } finally {
    await page.close();
    await stopHost(second);
  }
});

/** Builds the client's Debian package from the build folder of the host under test. */
function buildPackage(folder: string): string {
  const build = dirname(dirname(HOST_BINARY));
  const made = spawnSync('cpack', ['-G', 'DEB', '-B', folder, '--config', join(build, 'CPackConfig.cmake')], {
    encoding: 'utf8',
  });
  if (made.status !== 0) throw new Error(`cpack failed:\n${made.stdout}\n${made.stderr}`);
  const name = readdirSync(folder).find((file) => file.startsWith('zemko-client_') && file.endsWith('.deb'));
  if (!name) throw new Error(`cpack made no package in ${folder}`);
  return join(folder, name);
}

function userIds(name: string): { uid: number; gid: number } {
  const id = (flag: string) => Number(spawnSync('id', [flag, name], { encoding: 'utf8' }).stdout.trim());
  return { uid: id('-u'), gid: id('-g') };
}

test('a copy in a folder the user cannot write to starts its gateway for that user', async ({ launch }) => {
  test.skip(process.getuid?.() !== 0, 'a root-owned folder and another user need root');
  const work = mkdtempSync(join(tmpdir(), 'zemko-e2e-installed-'));
  try {
    chmodSync(work, 0o755);
    const installed = join(work, 'zemko-client');
    mkdirSync(installed, { mode: 0o755 });
    for (const program of ['zemko-client', 'zemko-gateway']) {
      copyFileSync(join(dirname(HOST_BINARY), program), join(installed, program));
      chmodSync(join(installed, program), 0o755);
    }
    const host: Host = await launch({
      binary: join(installed, 'zemko-client'),
      user: userIds('nobody'),
      // The web engine's sandbox needs user namespaces that a test machine may not offer, and
      // the virtual display's authority file belongs to root.
      env: { QTWEBENGINE_DISABLE_SANDBOX: '1', QT_QPA_PLATFORM: 'offscreen' },
    });
    await waitForPort(host);
    const page = await bridgePage();
    try {
      const info = await settledGatewayInfo(page);
      expect(info.error).toBeNull();
      expect(info.status).toBe('running');
      const root = join(host.home, '.local/share/zemko/zemko-client/gateway');
      expect(existsSync(join(root, '.portable'))).toBe(true);
      expect(existsSync(join(root, 'data/gateway.json')), 'gateway.json in the application data folder').toBe(true);
      expect(existsSync(join(installed, '.portable'))).toBe(false);
      expect(existsSync(join(installed, 'data'))).toBe(false);
    } finally {
      await page.close();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

// cpack installs from the build folder, so this belongs after a full build (as ./test.sh runs it).
test('the Debian package puts both programs where the host looks for its gateway', async () => {
  test.setTimeout(600_000);
  const work = mkdtempSync(join(tmpdir(), 'zemko-e2e-package-'));
  try {
    const listing = spawnSync('dpkg-deb', ['-c', buildPackage(work)], { encoding: 'utf8' }).stdout;
    // The host looks beside the file its executable resolves to; the command is a link there.
    expect(listing).toMatch(/^-rwxr-xr-x root\/root .* \.\/usr\/lib\/zemko-client\/zemko-client$/m);
    expect(listing).toMatch(/^-rwxr-xr-x root\/root .* \.\/usr\/lib\/zemko-client\/zemko-gateway$/m);
    expect(listing).toMatch(/ \.\/usr\/bin\/zemko-client -> \.\.\/lib\/zemko-client\/zemko-client$/m);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
