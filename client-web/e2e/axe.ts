import AxeBuilder from '@axe-core/playwright';
import { expect, type Locator, type Page, type TestInfo } from '@playwright/test';

// Beside every serious and critical finding, these of lesser weight: a page without its main
// landmark or its top heading, and a dialog's header taken for a second banner.
const LANDMARK_RULES = ['landmark-one-main', 'page-has-heading-one', 'landmark-no-duplicate-banner', 'landmark-unique', 'landmark-banner-is-top-level'];

/** The findings of axe on the page as it is that must not be, one line each. */
export async function findings(page: Page, state: string): Promise<string[]> {
  // Text still fading in has the contrast of its passing opacity: measure once nothing moves.
  await page.waitForFunction(() => document.getAnimations().every(({ playState }) => playState !== 'running'));
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter(({ id, impact }) => impact === 'serious' || impact === 'critical' || LANDMARK_RULES.includes(id))
    .map(({ id, nodes }) => `${state}: ${id} at ${nodes.map(({ target }) => target.join(' ')).join(' | ')}`);
}

/** Waits until a dialog or menu has finished coming in, so that its colours are its own. */
export async function shown(target: Locator): Promise<void> {
  await expect(target).toBeVisible();
  await expect(target).toHaveCSS('opacity', '1');
}

/** Checks a state with axe and keeps its screenshot at the configured 1280×800. */
export async function look(page: Page, testInfo: TestInfo, found: string[], state: string): Promise<void> {
  found.push(...(await findings(page, state)));
  await page.screenshot({ path: testInfo.outputPath(`${state}.png`) });
}
