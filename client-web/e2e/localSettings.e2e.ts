import { expect, test, type Page } from './recordedTest';
import { expectRoute, registerByApi, signIn, uniqueEmail } from './support';

// What a desktop host with a running gateway answers; the page is otherwise the real one.
const HOST_ANSWERS: Record<string, unknown> = {
  'app:name': 'Zemko Client',
  'app:version': '0.0.3',
  gateway_info: { status: 'running', web_addr: '127.0.0.1:5317', addr: '127.0.0.1:5317', error: null },
  debug_port_info: { enabled: false, port: 9222 },
  'updater:check': null,
  usage_set_user: null,
  usage_take_batch: null,
  usage_spool_info: { waiting: 37 },
};

async function openLocalSettings(page: Page, language: string) {
  await page.evaluate((code) => window.localStorage.setItem('zemko.lang', code), language);
  await page.goto('/#/main/localsetting');
  await page.reload();
  await expectRoute(page, '/main/localsetting');
  await expect(page.getByTestId('gateway-status')).toBeVisible();
}

test('local settings show the proxy addresses and the waiting records in both languages', async ({ page, request }, testInfo) => {
  await page.addInitScript((answers) => {
    window.__ZEMKO__ = {
      invoke: async (command) => {
        if (!(command in answers)) throw new Error(`${command} not allowed`);
        return answers[command];
      },
    };
  }, HOST_ANSWERS);
  const account = await registerByApi(request, { email: uniqueEmail('proxy'), password: 'proxy password 1' });
  await page.goto('/#/auth');
  await signIn(page, account, false);

  const texts = [
    { language: 'zh-CN', title: 'AI 工具代理', waiting: '等待上报的用量记录', lifetime: '仅在桌面客户端运行时存在' },
    { language: 'en', title: 'AI tool proxy', waiting: 'Usage records waiting for upload', lifetime: 'only while the desktop client runs' },
  ];
  for (const { language, title, waiting, lifetime } of texts) {
    await openLocalSettings(page, language);
    const card = page.getByTestId('proxy-card');
    await expect(card.getByText(title)).toBeVisible();
    await expect(page.getByTestId('proxy-openai')).toHaveText('http://127.0.0.1:5317/openai/v1');
    await expect(page.getByTestId('proxy-anthropic')).toHaveText('http://127.0.0.1:5317/anthropic');
    await expect(page.getByTestId('proxy-hint')).toContainText(lifetime);
    await expect(card.getByText(waiting)).toBeVisible();
    await expect(page.getByTestId('usage-waiting')).toHaveText('37');
    // Each address and its copy button sit side by side within the card.
    for (const kind of ['openai', 'anthropic']) {
      const address = await page.getByTestId(`proxy-${kind}`).boundingBox();
      const copy = await page.getByTestId(`copy-proxy-${kind}`).boundingBox();
      const box = await card.boundingBox();
      expect(address && copy && box).toBeTruthy();
      expect(copy!.x).toBeGreaterThan(address!.x + address!.width);
      expect(copy!.x + copy!.width).toBeLessThanOrEqual(box!.x + box!.width);
    }
    await card.scrollIntoViewIfNeeded();
    await page.screenshot({ path: testInfo.outputPath(`local-settings-${language}.png`) });
  }
});
