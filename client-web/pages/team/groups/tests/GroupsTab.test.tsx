import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AiAccountGroup } from '../../../../api/aiAccounts';
import { saveSession } from '../../../../api/storage';
import { App } from '../../../../shell/App';
import { json, serviceStub } from '../../../../shell/tests/renderApp';
import { filterGroups, GroupsTab } from '../../GroupsTab';
import { groupNameError } from '../GroupDialog';

afterEach(() => vi.unstubAllGlobals());

const group = (id: number, name = `Group ${id}`): AiAccountGroup => ({
  id,
  name,
  accountCount: id % 4,
  createdAt: 1_700_000_000,
  updatedAt: 0,
  revision: id * 10,
});

describe('group rules', () => {
  const rows = [group(1, 'Alpha'), group(2, 'beta team'), group(3, 'Gamma')];
  it.each([
    { search: '', names: ['Alpha', 'beta team', 'Gamma'] },
    { search: '   ', names: ['Alpha', 'beta team', 'Gamma'] },
    { search: 'BETA', names: ['beta team'] },
    { search: ' a ', names: ['Alpha', 'beta team', 'Gamma'] },
    { search: 'mm', names: ['Gamma'] },
    { search: 'zzz', names: [] },
  ])('filter "$search"', ({ search, names }) => {
    expect(filterGroups(rows, search).map((g) => g.name)).toEqual(names);
  });

  it.each([
    { name: '', key: 'member_groups.name_required' },
    { name: '   ', key: null },
    { name: 'x'.repeat(64), key: null },
    { name: 'x'.repeat(65), key: 'team_page.group_name_too_long' },
    { name: ` ${'x'.repeat(64)}`, key: 'team_page.group_name_too_long' },
  ])('name of $name.length characters', ({ name, key }) => {
    expect(groupNameError(name)).toBe(key);
  });
});

function openTab(groups: AiAccountGroup[], answerWrite: (method: string, body: unknown) => Response) {
  saveSession('tok', { id: 1 });
  const stub = serviceStub((method, path, body) => {
    if (method !== 'GET') return answerWrite(method, body);
    const page = Number(new URL(path, 'http://svc').searchParams.get('page'));
    return json(200, {
      items: groups.slice((page - 1) * 20, page * 20),
      total: groups.length,
      totalPages: Math.max(1, Math.ceil(groups.length / 20)),
      page,
    });
  });
  vi.stubGlobal('fetch', stub.fetchStub);
  const router = createMemoryRouter([{ path: '/', element: <GroupsTab /> }]);
  render(<App router={router} />);
  return stub;
}

const loads = (requests: { method: string; url: string }[]) =>
  requests.filter((r) => r.method === 'GET').map((r) => new URL(r.url).search);

describe('groups tab', () => {
  it('filters only the page shown and tells no-match from no-groups', async () => {
    const stub = openTab(Array.from({ length: 25 }, (_, i) => group(i + 1)), () => json(500, {}));
    expect(await screen.findByTestId('group-pager')).toHaveTextContent('共 25 条');
    expect(screen.getAllByTestId('group-row')).toHaveLength(20);
    fireEvent.change(screen.getByTestId('group-search'), { target: { value: 'GROUP 2' } });
    expect(screen.getAllByTestId('group-row').map((r) => r.firstChild?.textContent)).toEqual(['Group 2', 'Group 20']);
    fireEvent.change(screen.getByTestId('group-search'), { target: { value: 'Group 25' } });
    expect(screen.getByTestId('group-message')).toHaveTextContent('未找到匹配的分组');
    fireEvent.click(screen.getByRole('button', { name: '清空搜索' }));
    expect(screen.getAllByTestId('group-row')).toHaveLength(20);
    expect(loads(stub.requests)).toEqual(['?page=1&size=20']);
  });

  it('shows the no-groups text for a search of spaces on an empty page', async () => {
    openTab([], () => json(500, {}));
    fireEvent.change(await screen.findByTestId('group-search'), { target: { value: '   ' } });
    expect(await screen.findByTestId('group-message')).toHaveTextContent('暂无分组');
  });

  it('refuses a 65-character name and creates a trimmed 64-character one, then loads page 1', async () => {
    const stub = openTab([group(1)], () => json(201, { group: group(2) }));
    fireEvent.click(await screen.findByTestId('create-group'));
    const dialog = await screen.findByRole('dialog');
    const input = within(dialog).getByTestId('group-name');
    fireEvent.change(input, { target: { value: 'y'.repeat(65) } });
    fireEvent.click(within(dialog).getByTestId('group-save'));
    expect(await within(dialog).findByText('分组名称不能超过 64 个字符')).toBeInTheDocument();
    fireEvent.change(input, { target: { value: `${'y'.repeat(63)} ` } });
    fireEvent.click(within(dialog).getByTestId('group-save'));
    expect(await screen.findByText('分组创建成功')).toBeInTheDocument();
    expect(stub.requests.find((r) => r.method === 'POST')?.body).toEqual({ name: 'y'.repeat(63) });
    await waitFor(() => expect(loads(stub.requests)).toEqual(['?page=1&size=20', '?page=1&size=20']));
  });

  it('renames with the revision and keeps the dialog open on a conflict', async () => {
    const stub = openTab([group(3, 'Old')], () => json(409, { error: 'revision_conflict' }));
    const row = (await screen.findByText('Old')).closest('tr') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: '编辑' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByTestId('group-name')).toHaveValue('Old');
    fireEvent.change(within(dialog).getByTestId('group-name'), { target: { value: 'New' } });
    fireEvent.click(within(dialog).getByTestId('group-save'));
    expect(await screen.findByText('数据已被他人修改，请刷新后重试')).toBeInTheDocument();
    expect(stub.requests.find((r) => r.method === 'PUT')).toMatchObject({
      url: expect.stringMatching(/\/api\/v1\/ai-account-groups\/3$/),
      body: { name: 'New', expectedRevision: 30 },
    });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(loads(stub.requests)).toHaveLength(1);
  });

  it('deletes after confirmation and reloads the page shown', async () => {
    const groups = Array.from({ length: 25 }, (_, i) => group(i + 1));
    const stub = openTab(groups, () => new Response(null, { status: 204 }));
    fireEvent.click(within(await screen.findByTestId('group-pager')).getByRole('button', { name: '2' }));
    const row = (await screen.findByText('Group 22')).closest('tr') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: '更多操作' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: '删除' }));
    const confirm = await screen.findByRole('dialog');
    expect(confirm).toHaveTextContent('确定删除分组「Group 22」吗？');
    fireEvent.click(within(confirm).getByRole('button', { name: '确认' }));
    expect(await screen.findByText('分组删除成功')).toBeInTheDocument();
    expect(stub.requests.find((r) => r.method === 'DELETE')?.url).toMatch(/\/api\/v1\/ai-account-groups\/22$/);
    await waitFor(() => expect(loads(stub.requests)).toEqual(['?page=1&size=20', '?page=2&size=20', '?page=2&size=20']));
  });
});
