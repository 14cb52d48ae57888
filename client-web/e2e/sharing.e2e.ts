import type { APIRequestContext, Page, Response } from '@playwright/test';
import { look, shown } from './axe';
import { LANGUAGES, signInAs, text } from './languages';
import { expect, test } from './recordedTest';
import { joinTeamByApi, registerByApi, uniqueEmail, type Account } from './support';

const PASSWORD = 'sharing password 1';
const bearer = (account: Account) => ({ Authorization: `Bearer ${account.token}` });

async function post(request: APIRequestContext, account: Account, path: string, data: unknown) {
  const answer = await request.post(path, { headers: bearer(account), data });
  expect(answer.ok(), `${path}: ${await answer.text()}`).toBe(true);
  return (await answer.json()) as Record<string, { id: number }>;
}

async function createAccount(request: APIRequestContext, owner: Account, name: string, aiType: string, usageScope: string) {
  const answer = await post(request, owner, '/api/v1/ai-accounts', {
    name,
    account: `${name.toLowerCase().replace(/\s+/g, '-')}@ai.test`,
    aiType,
    platform: null,
    accountType: 'SELF_BUILT',
    usageScope,
    supportedDevTools: [],
    autoRenew: false,
  });
  return answer.aiAccount;
}

/** An owner, an admin and a member, with two remote-sync accounts and a local one. */
async function sharedTeam(request: APIRequestContext) {
  const owner = await registerByApi(request, { email: uniqueEmail('shareowner'), password: PASSWORD, company_name: 'Share Co' });
  const admin = await joinTeamByApi(request, owner, 'admin', 'shareadmin');
  const member = await joinTeamByApi(request, owner, 'member', 'sharemember');
  const codex = await createAccount(request, owner, 'Shared Codex', 'codex', 'CLOUD_SYNC');
  const buddy = await createAccount(request, owner, 'Shared Buddy', 'workbuddy', 'CLOUD_SYNC');
  await createAccount(request, owner, 'Local Claude', 'claude', 'LOCAL');
  return { owner, admin, member, codex, buddy };
}

async function bind(request: APIRequestContext, owner: Account, aiAccountId: number, userId: number) {
  await post(request, owner, '/api/v1/user-ai-account-binds', { aiAccountId, userId });
}

async function bindsOf(request: APIRequestContext, owner: Account, aiAccountId: number) {
  const answer = await request.get(`/api/v1/user-ai-account-binds?aiAccountId=${aiAccountId}&page=1&size=100`, { headers: bearer(owner) });
  return ((await answer.json()) as { items: { userId: number }[] }).items.map((item) => item.userId);
}

/** Every answer of the service the page receives, as text, read before the test looks at them. */
function answersOf(page: Page) {
  const reads: Promise<string>[] = [];
  page.on('response', (response: Response) => {
    if (new URL(response.url()).pathname.startsWith('/api/')) reads.push(response.text().catch(() => ''));
  });
  return { all: () => Promise.all(reads) };
}

/** What the page holds where a secret could linger: its markup, its fields' values and local storage. */
function pageHoldings(page: Page): Promise<string> {
  return page.evaluate(() => {
    const values = Array.from(document.querySelectorAll('input, textarea'), (field) => (field as HTMLInputElement).value);
    const stored = Object.keys(window.localStorage).map((key) => `${key}=${window.localStorage.getItem(key)}`);
    return [document.documentElement.outerHTML, ...values, ...stored].join('\n');
  });
}

const accountRow = (page: Page, name: string) => page.getByTestId('account-row').filter({ hasText: name });
const dialog = (page: Page) => page.getByRole('dialog').last();

/** Confirms in the confirmation of that title, which may sit above another dialog. */
async function confirm(page: Page, title: string, label: string) {
  const confirmation = page.getByRole('dialog', { name: title });
  await shown(confirmation);
  await confirmation.getByRole('button', { name: label, exact: true }).click();
}

for (const language of LANGUAGES) {
  test(`owner and admin grant and revoke access, the avatars follow, a member sees who shares (${language})`, async ({ page, request }, testInfo) => {
    test.setTimeout(120_000);
    const { owner, admin, member, codex } = await sharedTeam(request);
    await page.goto('/#/auth');
    const found: string[] = [];

    for (const [role, account] of [['owner', owner], ['admin', admin]] as const) {
      await signInAs(page, account, language);
      const row = accountRow(page, 'Shared Codex');
      await expect(row.getByTestId('assignees')).toHaveCount(0);
      await row.getByTestId('access-manage').click();
      const access = dialog(page);
      await shown(access);
      await expect(access).toContainText(text(language, 'ai.home.access_title', { name: 'Shared Codex' }));
      await expect(access.getByTestId('access-row')).toHaveCount(3);
      for (const byRole of [owner, admin]) {
        await expect(access.getByTestId('access-row').filter({ hasText: byRole.email }).getByTestId('access-by-role')).toHaveText(
          text(language, 'ai.home.access_by_role'),
        );
      }
      const memberRow = access.getByTestId('access-row').filter({ hasText: member.email });
      const toggle = memberRow.getByRole('switch', { name: text(language, 'ai.home.access_switch_label', { email: member.email }) });
      if (role === 'owner') await look(page, testInfo, found, `access-dialog-${language}`);

      // The switch's input is hidden behind its track, which takes the click.
      const track = memberRow.locator('.mantine-Switch-track');
      await expect(toggle).toHaveCount(1);
      await track.click();
      await expect(memberRow).toHaveAttribute('data-granted', 'true');
      await expect(page.getByText(text(language, 'ai.home.access_granted', { email: member.email }))).toBeVisible();
      // The list behind the dialog follows at once.
      await expect(row.getByTestId('assigned-count')).toHaveText(text(language, 'ai.home.team_share_assigned', { count: 1 }));
      await expect(row.getByTestId('assignees').locator('.mantine-Avatar-root')).toHaveCount(1);
      expect(await bindsOf(request, owner, codex.id)).toEqual([member.user.id]);

      await track.click();
      await expect(memberRow).not.toHaveAttribute('data-granted');
      await expect(page.getByText(text(language, 'ai.home.access_revoked', { email: member.email }))).toBeVisible();
      await expect(row.getByTestId('assignees')).toHaveCount(0);
      expect(await bindsOf(request, owner, codex.id)).toEqual([]);
      await page.keyboard.press('Escape');
      await expect(page.getByRole('dialog')).toHaveCount(0);
    }

    await bind(request, owner, codex.id, member.user.id);
    await bind(request, owner, codex.id, admin.user.id);
    await signInAs(page, member, language);
    await expect(page.getByTestId('account-row')).toHaveCount(1);
    const row = accountRow(page, 'Shared Codex');
    await expect(row.getByTestId('assigned-count')).toHaveText(text(language, 'ai.home.team_share_assigned', { count: 2 }));
    await row.getByTestId('access-manage').click();
    const sharing = dialog(page);
    await shown(sharing);
    await expect(sharing).toContainText(text(language, 'ai.home.access_subtitle_view'));
    await expect(sharing.getByTestId('sharing-member')).toHaveText([member.email, admin.email]);
    await expect(sharing.getByRole('switch')).toHaveCount(0);
    await look(page, testInfo, found, `access-dialog-member-${language}`);
    expect(found).toEqual([]);
  });

  test(`the owner sets and replaces a credential that never comes back, an admin removes it, a member sees it ready (${language})`, async ({ page, request }, testInfo) => {
    test.setTimeout(120_000);
    const { owner, admin, member, buddy } = await sharedTeam(request);
    const answers = answersOf(page);
    const secrets = ['sk-first-SECRET-0123456789abcdWXYZ', 'sk-second-SECRET-9876543210zyxw4321', 'wb-buddy-SECRET-5555555555555555aaaa'];
    const sent: string[] = [];
    page.on('request', (sentRequest) => {
      if (sentRequest.url().endsWith('/credential') && sentRequest.method() === 'PUT') sent.push(sentRequest.postData() ?? '');
    });
    await page.goto('/#/auth');
    const found: string[] = [];

    await signInAs(page, owner, language);
    const codexRow = accountRow(page, 'Shared Codex');
    await expect(codexRow.getByTestId('share-readiness')).toHaveText(text(language, 'ai.home.share_not_ready'));
    await expect(accountRow(page, 'Local Claude').getByTestId('authorize')).toBeDisabled();
    await expect(accountRow(page, 'Local Claude').getByTestId('share-readiness')).toHaveCount(0);

    // The authorize button leads to the credential's secret field.
    await codexRow.getByTestId('authorize').click();
    const editor = dialog(page);
    await shown(editor);
    const secretField = editor.getByTestId('credential-secret');
    await expect(secretField).toBeFocused();
    await expect(secretField).toHaveAttribute('type', 'password');
    await expect(editor.getByTestId('credential-state')).toHaveText(text(language, 'ai.home.credential_state_none'));
    await expect(editor.getByTestId('credential-base-url-input')).toHaveCount(0);

    await secretField.fill('too short');
    await editor.getByTestId('credential-save').click();
    await expect(editor.getByText(text(language, 'ai.home.credential_secret_invalid'))).toBeVisible();
    expect(sent).toEqual([]);

    for (const [index, secret] of secrets.slice(0, 2).entries()) {
      await editor.getByTestId('credential-secret').fill(secret);
      await editor.getByTestId('credential-save').click();
      await expect(page.getByText(text(language, 'ai.home.notif_credential_saved')).first()).toBeVisible();
      await expect(editor.getByTestId('credential-state')).toHaveText(text(language, 'ai.home.credential_state_set', { lastFour: secret.slice(-4) }));
      await expect(editor.getByTestId('credential-set-by')).toContainText(owner.email);
      await expect(editor.getByTestId('credential-secret')).toHaveValue('');
      expect(sent).toHaveLength(index + 1);
    }
    await look(page, testInfo, found, `credential-owner-${language}`);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(codexRow.getByTestId('share-readiness')).toHaveText(text(language, 'ai.home.share_ready'));
    await look(page, testInfo, found, `account-list-readiness-${language}`);

    // A provider without a known address needs a base URL before anything is sent.
    await accountRow(page, 'Shared Buddy').getByTestId('authorize').click();
    await shown(editor);
    await editor.getByTestId('credential-secret').fill(secrets[2]);
    await editor.getByTestId('credential-save').click();
    await expect(editor.getByText(text(language, 'ai.home.credential_base_url_required'))).toBeVisible();
    expect(sent).toHaveLength(2);
    await editor.getByTestId('credential-base-url-input').fill('https://llm.example.com');
    await editor.getByTestId('credential-save').click();
    await expect(editor.getByTestId('credential-base-url')).toContainText('https://llm.example.com');
    await expect(editor.getByTestId('credential-state')).toHaveText(text(language, 'ai.home.credential_state_set', { lastFour: 'aaaa' }));
    await page.keyboard.press('Escape');

    await signInAs(page, admin, language);
    await accountRow(page, 'Shared Codex').getByTestId('authorize').click();
    await shown(editor);
    await expect(editor.getByTestId('credential-state')).toHaveText(text(language, 'ai.home.credential_state_set', { lastFour: '4321' }));
    await expect(editor.getByTestId('credential-secret')).toHaveCount(0);
    await expect(editor.getByTestId('credential-owner-only')).toHaveText(text(language, 'ai.home.credential_owner_only'));
    await look(page, testInfo, found, `credential-admin-${language}`);
    await editor.getByTestId('credential-remove').click();
    await confirm(page, text(language, 'ai.home.credential_remove_confirm_title'), text(language, 'ai.home.credential_remove'));
    await expect(editor.getByTestId('credential-state')).toHaveText(text(language, 'ai.home.credential_state_none'));
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(accountRow(page, 'Shared Codex').getByTestId('share-readiness')).toHaveText(text(language, 'ai.home.share_not_ready'));

    await bind(request, owner, buddy.id, member.user.id);
    await signInAs(page, member, language);
    const buddyRow = accountRow(page, 'Shared Buddy');
    await expect(buddyRow.getByTestId('share-readiness')).toHaveText(text(language, 'ai.home.share_ready'));
    await expect(buddyRow.getByTestId('authorize')).toBeDisabled();
    await expect(buddyRow.getByTestId('row-more')).toHaveCount(0);

    // Each secret went out once, in its own request, and came back in no answer, page or storage.
    for (const [index, secret] of secrets.entries()) expect(sent[index]).toContain(secret);
    const received = (await answers.all()).join('\n');
    expect(received).toContain('lastFour');
    const held = await pageHoldings(page);
    for (const secret of secrets) {
      expect(received).not.toContain(secret);
      expect(held).not.toContain(secret);
    }
    expect(found).toEqual([]);
  });

  test(`each role makes a relay key that is shown once, copies it and revokes it (${language})`, async ({ page, request, context }, testInfo) => {
    test.setTimeout(120_000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const { owner, admin, member } = await sharedTeam(request);
    const answers = answersOf(page);
    await page.goto('/#/auth');
    const found: string[] = [];

    for (const [role, account] of [['owner', owner], ['admin', admin], ['member', member]] as const) {
      await signInAs(page, account, language);
      await page.goto('/#/main/accountsetting');
      const card = page.getByTestId('relay-keys-card');
      await expect(card.getByTestId('relay-keys-empty')).toHaveText(text(language, 'account_setting.relay_keys_empty'));

      await card.getByTestId('relay-key-create').click();
      await expect(card.getByText(text(language, 'account_setting.relay_key_name_required'))).toBeVisible();
      await card.getByTestId('relay-key-name').fill(`  ${role} laptop `);
      await card.getByTestId('relay-key-create').click();
      const created = dialog(page);
      await shown(created);
      await expect(created).toContainText(text(language, 'account_setting.relay_key_created_title', { name: `${role} laptop` }));
      const key = (await created.getByTestId('created-relay-key').textContent()) ?? '';
      expect(key).toMatch(/^zrk_[A-Za-z0-9_-]{43}$/);
      if (role === 'owner') await look(page, testInfo, found, `relay-key-created-${language}`);

      // Neither Escape nor a click beside it closes the only view of the key.
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 5);
      await expect(created.getByTestId('created-relay-key')).toHaveText(key);
      await created.getByTestId('relay-key-copy').click();
      await expect(created.getByTestId('relay-key-copy')).toHaveAttribute('data-copied', 'true');
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(key);
      const check = await request.post('/relay/v1/key-check', { headers: { Authorization: `Bearer ${key}` } });
      expect(check.status()).toBe(200);
      expect(((await check.json()) as { userId: number }).userId).toBe(account.user.id);

      await created.getByTestId('relay-key-done').click();
      await expect(page.getByRole('dialog')).toHaveCount(0);
      await expect(card.getByTestId('relay-key-row')).toHaveCount(1);
      await expect(card.getByTestId('relay-key-row')).toContainText(`${role} laptop`);
      await expect(card.getByTestId('relay-key-name')).toHaveValue('');
      expect(await pageHoldings(page)).not.toContain(key);
      await page.reload();
      await expect(card.getByTestId('relay-key-row')).toHaveCount(1);
      expect(await pageHoldings(page)).not.toContain(key);
      if (role === 'member') {
        await card.scrollIntoViewIfNeeded();
        await look(page, testInfo, found, `relay-keys-${language}`);
      }

      await card.getByTestId('relay-key-revoke').click();
      await confirm(page, text(language, 'account_setting.relay_key_revoke_confirm_title'), text(language, 'account_setting.relay_key_revoke'));
      await expect(page.getByText(text(language, 'account_setting.relay_key_revoked'))).toBeVisible();
      await expect(card.getByTestId('relay-keys-empty')).toBeVisible();
      const after = await request.post('/relay/v1/key-check', { headers: { Authorization: `Bearer ${key}` } });
      expect(after.status()).toBe(401);

      // The key came in exactly one answer: the one that made it.
      const received = await answers.all();
      expect(received.filter((answer) => answer.includes(key))).toHaveLength(1);
    }
    expect(found).toEqual([]);
  });
}
