import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { account, listLoads, openListPage } from './fakeAccounts';

afterEach(() => vi.unstubAllGlobals());

const writes = (requests: { method: string; url: string; body: unknown }[]) => requests.filter((r) => r.method !== 'GET');

async function openAdd() {
  fireEvent.click(await screen.findByTestId('add-account'));
  return screen.findByRole('dialog');
}

async function openEdit(name: string) {
  const row = (await screen.findByText(name)).closest('tr') as HTMLElement;
  fireEvent.click(within(row).getByTestId('row-more'));
  fireEvent.click(await screen.findByRole('menuitem', { name: '编辑' }));
  return screen.findByRole('dialog');
}

async function choose(user: ReturnType<typeof userEvent.setup>, testId: string, option: string) {
  await user.click(screen.getByTestId(testId));
  await user.click(await screen.findByRole('option', { name: option }));
}

describe('AI account dialog', () => {
  it('shows all three messages for an empty form and sends nothing', async () => {
    const page = openListPage({ accounts: [], trashed: [], binds: [] });
    const dialog = await openAdd();
    // The account is required, so its placeholder must not call it optional.
    expect(within(dialog).getByTestId('ai-account-account')).toHaveAttribute('placeholder', '请输入账号');
    fireEvent.click(within(dialog).getByTestId('ai-account-save'));
    for (const text of ['请输入名称', '请输入账号', '请选择 AI 类型']) expect(await within(dialog).findByText(text)).toBeInTheDocument();
    expect(writes(page.requests)).toEqual([]);
  });

  it('refuses a name of spaces, then clears the message when the field changes', async () => {
    openListPage({ accounts: [], trashed: [], binds: [] });
    const dialog = await openAdd();
    const name = within(dialog).getByTestId('ai-account-name');
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByTestId('ai-account-save'));
    expect(await within(dialog).findByText('请输入名称')).toBeInTheDocument();
    fireEvent.change(name, { target: { value: ' x' } });
    await waitFor(() => expect(within(dialog).queryByText('请输入名称')).toBeNull());
  });

  it('adds with trimmed texts and a null platform, closes, then loads page 1', async () => {
    const user = userEvent.setup();
    const page = openListPage({ accounts: [], trashed: [], binds: [] });
    const dialog = await openAdd();
    await user.type(within(dialog).getByTestId('ai-account-name'), '  Team Codex ');
    await user.type(within(dialog).getByTestId('ai-account-account'), ' me@ai.test ');
    await choose(user, 'ai-account-ai-type', 'claude');
    const loadsBefore = listLoads(page.requests).length;
    await user.click(within(dialog).getByTestId('ai-account-save'));
    expect(await screen.findByText('自有账号添加成功')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(writes(page.requests)[0].body).toEqual({
      name: 'Team Codex',
      account: 'me@ai.test',
      aiType: 'claude',
      platform: null,
      accountType: 'SELF_BUILT',
      usageScope: 'LOCAL',
      supportedDevTools: [],
      autoRenew: false,
    });
    await waitFor(() => expect(listLoads(page.requests).slice(loadsBefore)).toContain('?page=1&size=20'));
    expect(await screen.findByText('Team Codex')).toBeInTheDocument();
  });

  it('edits with the revision it was opened with, even after a list refresh, and keeps the form on a conflict', async () => {
    const user = userEvent.setup();
    const stored = account(7, { name: 'Old', platform: 'chatgpt', supportedDevTools: undefined, revision: 3, autoRenew: true });
    const state = { accounts: [stored], trashed: [], binds: [] };
    const page = openListPage(state);
    const dialog = await openEdit('Old');
    expect(within(dialog).getByText('编辑自有账号')).toBeInTheDocument();
    expect(within(dialog).getByTestId('ai-account-name')).toHaveValue('Old');
    expect(within(dialog).getByTestId('ai-account-platform')).toHaveValue('chatgpt');

    // Someone else saves meanwhile; the list refreshes under the open dialog.
    state.accounts[0] = { ...stored, revision: 4 };
    fireEvent.click(screen.getByRole('button', { name: '刷新', hidden: true }));
    await waitFor(() => expect(listLoads(page.requests).length).toBeGreaterThan(1));

    const platform = within(dialog).getByTestId('ai-account-platform');
    await user.click(platform.parentElement?.querySelector('button') as HTMLElement);
    await waitFor(() => expect(platform).toHaveValue(''));
    await user.clear(within(dialog).getByTestId('ai-account-name'));
    await user.type(within(dialog).getByTestId('ai-account-name'), 'New');
    await user.click(within(dialog).getByTestId('ai-account-save'));
    expect(await screen.findByText('数据已被他人修改，请刷新后重试')).toBeInTheDocument();
    expect(writes(page.requests)[0]).toMatchObject({
      method: 'PUT',
      url: expect.stringMatching(/\/api\/v1\/ai-accounts\/7$/),
      body: { name: 'New', platform: null, supportedDevTools: [], autoRenew: true, expectedRevision: 3 },
    });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(within(dialog).getByTestId('ai-account-name')).toHaveValue('New');
  });

  it('shows the defaults when adding after a cancelled edit', async () => {
    openListPage({ accounts: [account(1, { name: 'Filled', aiType: 'claude', usageScope: 'CLOUD_SYNC' })], trashed: [], binds: [] });
    const editing = await openEdit('Filled');
    fireEvent.click(within(editing).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const adding = await openAdd();
    expect(within(adding).getByText('添加账号', { selector: 'p' })).toBeInTheDocument();
    expect(within(adding).getByTestId('ai-account-name')).toHaveValue('');
    expect(within(adding).getByTestId('ai-account-ai-type')).toHaveValue('');
    expect(within(adding).getByRole('radio', { name: '仅此设备' })).toBeChecked();
  });
});
