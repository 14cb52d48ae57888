// A Playwright fixture that always stops the hosts a test started, even when it fails.
import { test as base, expect } from '@playwright/test';
import { portIsOpen, startHost, stopHost, type Host, type StartOptions } from './host';

export const test = base.extend<{ launch: (options?: StartOptions) => Promise<Host> }>({
  launch: async ({}, use, testInfo) => {
    const hosts: Host[] = [];
    await use(async (options) => {
      // A leftover listener would make every port check meaningless.
      expect(await portIsOpen(), 'port 9222 is free before the host starts').toBe(false);
      const host = startHost(options);
      hosts.push(host);
      return host;
    });
    for (const host of hosts) {
      await testInfo.attach('host stdout', { body: host.stdout(), contentType: 'text/plain' });
      await testInfo.attach('host stderr', { body: host.stderr(), contentType: 'text/plain' });
      await stopHost(host);
    }
  },
});

export { expect };
