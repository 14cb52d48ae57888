import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { account, listLoads, openListPage } from './fakeAccounts';

afterEach(() => vi.unstubAllGlobals());

const many = (n: number) => Array.from({ length: n }, (_, i) => account(i + 1));
const filterLabels = () => screen.getAllByRole('radio').map((r) => r.closest('div')?.textContent);

describe('AI account list', () => {
  it('loads once for "ab" then "abc" typed within the delay, and without q once cleared', async () => {
    const page = openListPage({ accounts: many(3), trashed: [], binds: [] });
    await screen.findByText('Acct 1');
    const search = screen.getByTestId('account-search');
    fireEvent.change(search, { target: { value: 'ab' } });
    fireEvent.change(search, { target: { value: 'abc' } });
    await waitFor(() => expect(listLoads(page.requests)).toContain('?page=1&size=20&q=abc'));
    expect(listLoads(page.requests).filter((q) => q.includes('q='))).toEqual(['?page=1&size=20&q=abc']);
    fireEvent.change(search, { target: { value: '' } });
    await waitFor(() => expect(listLoads(page.requests).filter((q) => q === '?page=1&size=20')).toHaveLength(2));
  });

  it('shows the new all and active counts and 0 for a bin that cannot be counted', async () => {
    openListPage({ accounts: many(2), trashed: [account(9)], binds: [], refuse: (path) => path.includes('trash=true') });
    await waitFor(() => expect(filterLabels()).toEqual(['全部 2', '正常 2', '回收站 0']));
    expect(screen.getByTestId('capacity')).toHaveTextContent('自有账号2/1000');
  });

  it('shows three avatars of five assignees and the full count', async () => {
    const emails = ['ann@x.io', 'bob@x.io', null, 'dan@x.io', 'eve@x.io'];
    openListPage({ accounts: many(2), trashed: [], binds: emails.map((userEmail) => ({ aiAccountId: 1, userEmail })) });
    const cell = await screen.findByTestId('assignees');
    expect(within(cell).getAllByText(/^[A-Z?]$/).map((a) => a.textContent)).toEqual(['A', 'B', '?']);
    expect(cell).toHaveTextContent('已分配 5 人');
    const second = screen.getAllByTestId('account-row')[1];
    expect(within(second).queryByTestId('assignees')).toBeNull();
  });

  it('offers the first-use panel only for the all filter without a search', async () => {
    const page = openListPage({ accounts: [], trashed: [], binds: [] });
    expect(await screen.findByTestId('first-use')).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText(/^正常/));
    expect(await screen.findByTestId('zero-row')).toHaveTextContent('正常 · 0');
    fireEvent.click(screen.getByLabelText(/^回收站/));
    await waitFor(() => expect(screen.getByTestId('zero-row')).toHaveTextContent('回收站 · 0'));
    expect(listLoads(page.requests)).toEqual(['?page=1&size=20', '?page=1&size=20&status=active', '?page=1&size=20&trash=true']);
  });

  it.each([
    { filter: /^全部/, text: '没有与搜索匹配的账号' },
    { filter: /^回收站/, text: '没有与搜索匹配的账号' },
  ])('says that a search with no hits found nothing ($text)', async ({ filter, text }) => {
    openListPage({ accounts: many(3), trashed: [account(9)], binds: [] });
    await screen.findByText('Acct 1');
    fireEvent.click(screen.getByLabelText(filter));
    fireEvent.change(screen.getByTestId('account-search'), { target: { value: 'nothing like it' } });
    expect(await screen.findByTestId('zero-row')).toHaveTextContent(text);
    expect(screen.queryByTestId('first-use')).toBeNull();
  });

  it('goes to sign-in instead of showing an empty list when the session has expired', async () => {
    localStorage.setItem('zemko.remember-credential', '{"authId":"owner@example.com","password":"v1.x.y"}');
    const page = openListPage({ accounts: many(3), trashed: [], binds: [], refuse: () => true, refusal: 'unauthorized' });
    expect(await screen.findByText('登录已过期，请重新登录')).toBeInTheDocument();
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/auth'));
    expect(await screen.findByText('欢迎回来')).toBeInTheDocument();
    expect(screen.queryByTestId('first-use')).toBeNull();
    expect(localStorage.getItem('zemko.token')).toBeNull();
    expect(localStorage.getItem('zemko.remember-credential')).not.toBeNull();
  });

  it.each([
    { count: 20, pager: false },
    { count: 21, pager: true },
  ])('pager with $count accounts: $pager', async ({ count, pager }) => {
    openListPage({ accounts: many(count), trashed: [], binds: [] });
    await screen.findByText('Acct 1');
    await waitFor(() => expect(screen.getAllByTestId('account-row')).toHaveLength(20));
    expect(screen.queryByTestId('pager') !== null).toBe(pager);
    if (pager) expect(screen.getByTestId('pager')).toHaveTextContent('共 21 个账号');
  });

  it('pins with its notice and reloads the page shown', async () => {
    const state = { accounts: many(21), trashed: [], binds: [] };
    const page = openListPage(state);
    await screen.findByTestId('pager');
    fireEvent.click(within(screen.getByTestId('pager')).getByRole('button', { name: '2' }));
    const row = (await screen.findByText('Acct 21')).closest('tr') as HTMLElement;
    fireEvent.click(within(row).getByTestId('row-more'));
    fireEvent.click(await screen.findByRole('menuitem', { name: '置顶账号' }));
    expect(await screen.findByText('账号已置顶')).toBeInTheDocument();
    await waitFor(() => expect(within(screen.getByText('Acct 21').closest('tr') as HTMLElement).getByText('已置顶')).toBeInTheDocument());
    expect(listLoads(page.requests).slice(-2)).toEqual(['?page=2&size=20', '?page=2&size=20']);
    expect(state.accounts[20].pinned).toBe(true);
  });

  describe('shows only the answer for the tab and search asked for last', () => {
    const held = () => {
      let release = () => undefined as void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      return { gate, release };
    };
    const shownNames = () => screen.queryAllByTestId('account-row').map((row) => within(row).getByText(/^(Acct|Alpha|Gamma)/).textContent);

    it('keeps the bin rows when the all list answers after them', async () => {
      const all = held();
      openListPage({
        accounts: many(3),
        trashed: [account(9)],
        binds: [],
        hold: (path) => (path.endsWith('/ai-accounts?page=1&size=20') ? all.gate : undefined),
      });
      fireEvent.click(await screen.findByLabelText(/^回收站/));
      await waitFor(() => expect(shownNames()).toEqual(['Acct 9']));
      all.release();
      await waitFor(() => expect(screen.getByLabelText(/^全部/).closest('div')).toHaveTextContent('全部 3'));
      expect(shownNames()).toEqual(['Acct 9']);
    });

    it('keeps the rows of the last search when an earlier search answers after them', async () => {
      const earlier = held();
      const page = openListPage({
        accounts: [account(1, { name: 'Alpha' }), account(2, { name: 'Gamma' })],
        trashed: [],
        binds: [],
        hold: (path) => (path.includes('q=Al') ? earlier.gate : undefined),
      });
      await screen.findByText('Alpha');
      const search = screen.getByTestId('account-search');
      fireEvent.change(search, { target: { value: 'Al' } });
      await waitFor(() => expect(listLoads(page.requests)).toContain('?page=1&size=20&q=Al'));
      fireEvent.change(search, { target: { value: 'Gamma' } });
      await waitFor(() => expect(shownNames()).toEqual(['Gamma']));
      earlier.release();
      await waitFor(() => expect(page.requests.filter((r) => r.url.includes('q=')).length).toBeGreaterThan(1));
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(shownNames()).toEqual(['Gamma']);
    });

    it('says the bin could not be loaded instead of keeping the rows of all', async () => {
      openListPage({ accounts: many(3), trashed: [account(9)], binds: [], refuse: (path) => path.includes('trash=true') });
      await screen.findByText('Acct 1');
      fireEvent.click(screen.getByLabelText(/^回收站/));
      expect(await screen.findByTestId('load-failed')).toHaveTextContent('列表加载失败');
      expect(shownNames()).toEqual([]);
      expect(screen.queryByTestId('zero-row')).toBeNull();
    });
  });

  it.each([
    { action: 'launch', button: '启动', openBin: false },
    { action: 'restore', button: '恢复', openBin: true },
  ])('sends one $action on a double click', async ({ action, button, openBin }) => {
    const page = openListPage({ accounts: many(1), trashed: [account(9)], binds: [] });
    await screen.findByText('Acct 1');
    if (openBin) fireEvent.click(screen.getByLabelText(/^回收站/));
    const target = await screen.findByRole('button', { name: button });
    fireEvent.click(target);
    fireEvent.click(target);
    await waitFor(() => expect(page.requests.some((r) => r.method === 'POST' && r.url.endsWith(`/${action}`))).toBe(true));
    await waitFor(() => expect(screen.queryByRole('button', { name: button })).not.toBeDisabled());
    expect(page.requests.filter((r) => r.method === 'POST' && r.url.endsWith(`/${action}`))).toHaveLength(1);
  });

  it('tells which of the own and rental tabs is selected, and the arrow keys move between them', async () => {
    openListPage({ accounts: many(1), trashed: [], binds: [] });
    const own = await screen.findByRole('tab', { name: '自有账号', selected: true });
    expect(screen.getByRole('tab', { name: '租赁账号', selected: false })).toHaveAttribute('tabindex', '-1');
    expect(screen.getByRole('tabpanel')).toHaveAttribute('aria-labelledby', own.id);
    fireEvent.keyDown(own, { key: 'ArrowRight' });
    const rental = screen.getByRole('tab', { name: '租赁账号', selected: true });
    expect(rental).toHaveFocus();
    expect(screen.getByRole('tabpanel')).toHaveAttribute('aria-labelledby', rental.id);
    expect(screen.getByRole('tabpanel')).toContainElement(screen.getByTestId('rental-panel'));
  });

  it('shows the coming-soon notice for the placeholder controls', async () => {
    openListPage({ accounts: [], trashed: [], binds: [] });
    fireEvent.click(await screen.findByText('租赁账号'));
    fireEvent.click(await screen.findByText('租赁 AI 账号'));
    expect(await screen.findByText('功能即将开放')).toBeInTheDocument();
    expect(screen.getByTestId('rental-panel')).toHaveTextContent('选择账号 → 完成租赁 → 一键启动');
  });
});
