import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { json } from '../../../shell/tests/renderApp';
import { USAGE_UPLOADED_EVENT } from '../../../shell/usageUpload';
import { renderView } from '../../team/tests/renderView';
import { dayEnd, dayStart, dayText } from '../span';
import { UsagePage } from '../UsagePage';

afterEach(() => vi.unstubAllGlobals());

const record = (id: number) => ({ id, occurredAt: 1710000000 + id, model: id === 0 ? '' : 'gpt-x', tokens: { input: 1234567, output: 5 } });

function openPage(records: unknown, summary: unknown = { tokens: { input: 1234567, cached: 2 }, count: 9 }) {
  return renderView(<UsagePage />, (_method, path) =>
    json(200, path.startsWith('/api/v1/usage/summary') ? summary : records),
  );
}

const queries = (requests: { url: string }[]) => requests.map((r) => new URL(r.url).pathname + new URL(r.url).search);

/** The usage calls alone: the page also reads the user's budget once. */
const usageCalls = (view: { requests: { url: string }[] }) => view.requests.filter((r) => new URL(r.url).pathname.startsWith('/api/v1/usage/'));

const setDate = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });

describe('usage page', () => {
  it('opens on the last 7 days and sends both calls with local day bounds', async () => {
    const view = openPage({ items: [], total: 0 });
    expect(await screen.findByText('暂无用量数据——用量由桌面客户端自动上报')).toBeInTheDocument();
    const from = dayStart(dayText(-6));
    const to = dayEnd(dayText(0));
    expect(queries(usageCalls(view)).sort()).toEqual([
      `/api/v1/usage/records?from=${from}&to=${to}&limit=500`,
      `/api/v1/usage/summary?from=${from}&to=${to}`,
    ]);
    expect(screen.getByTestId('usage-from')).toHaveValue(dayText(-6));
    expect(screen.getAllByTestId('usage-card-value').map((v) => v.textContent)).toEqual(
      [1234567, 2, 0, 0, 0, 9].map((n) => n.toLocaleString()),
    );
  });

  it('shows 500 rows and the footer with the larger total; the account is the stored e-mail', async () => {
    openPage({ items: Array.from({ length: 500 }, (_, i) => record(i)), total: 1234 });
    expect(await screen.findByTestId('usage-footer')).toHaveTextContent('共 1234 条，最多显示 500 条');
    const rows = screen.getAllByTestId('usage-row');
    expect(rows).toHaveLength(500);
    expect(rows[0]).toHaveTextContent('owner@example.com');
    expect(rows[0].querySelectorAll('td')[2]).toHaveTextContent(/^-$/);
    expect(rows[1].querySelectorAll('td')[3]).toHaveTextContent((1234567).toLocaleString());
  });

  it.each([
    { name: 'empty from', from: '', to: '2024-03-09', messages: ['请选择开始日期'] },
    { name: 'both empty', from: '', to: '', messages: ['请选择开始日期', '请选择结束日期'] },
    { name: 'reversed', from: '2024-03-10', to: '2024-03-09', messages: ['开始日期不能晚于结束日期'] },
    { name: '93 days', from: '2024-01-01', to: '2024-04-02', messages: ['查询范围最长 92 天，请缩短时间范围'] },
  ])('refuses $name without a request', async ({ from, to, messages }) => {
    const view = openPage({ items: [] });
    await screen.findByTestId('usage-footer');
    const sent = usageCalls(view).length;
    setDate('usage-from', from);
    setDate('usage-to', to);
    await view.user.click(screen.getByTestId('usage-query'));
    for (const message of messages) expect(await screen.findByText(message)).toBeInTheDocument();
    expect(usageCalls(view)).toHaveLength(sent);
  });

  it('queries the same day again on each press, and keeps the figures when a load fails', async () => {
    let fail = false;
    const view = renderView(<UsagePage />, (_method, path) => {
      if (fail) return json(500, { error: 'forbidden' });
      return json(200, path.startsWith('/api/v1/usage/summary') ? { tokens: { output: 42 }, count: 1 } : { items: [record(1)] });
    });
    await screen.findByTestId('usage-footer');
    setDate('usage-from', '2024-03-09');
    setDate('usage-to', '2024-03-09');
    await view.user.click(screen.getByTestId('usage-query'));
    await view.user.click(screen.getByTestId('usage-query'));
    await waitFor(() => expect(usageCalls(view)).toHaveLength(6));
    const day = `from=${dayStart('2024-03-09')}&to=${dayEnd('2024-03-09')}`;
    expect(queries(usageCalls(view).slice(2)).filter((q) => q.includes(day))).toHaveLength(4);
    expect(await screen.findByTestId('usage-footer')).toHaveTextContent('共 1 条');
    fail = true;
    await view.user.click(screen.getByTestId('usage-query'));
    expect(await screen.findByText('无权执行此操作')).toBeInTheDocument();
    await waitFor(() => expect(screen.getAllByTestId('usage-card-value')[3]).toHaveTextContent('42'));
    expect(screen.getAllByTestId('usage-row')).toHaveLength(1);
  });

  it('loads the span again, without a placeholder, when the client has uploaded records', async () => {
    let uploaded = false;
    const view = renderView(<UsagePage />, (_method, path) => {
      if (path.startsWith('/api/v1/usage/summary')) return json(200, { tokens: { output: uploaded ? 50 : 42 }, count: uploaded ? 2 : 1 });
      return json(200, { items: uploaded ? [record(2), record(1)] : [record(1)] });
    });
    expect(await screen.findByTestId('usage-footer')).toHaveTextContent('共 1 条');
    uploaded = true;
    act(() => {
      window.dispatchEvent(new Event(USAGE_UPLOADED_EVENT));
    });
    expect(screen.queryByTestId('usage-placeholder')).toBeNull();
    expect(screen.getAllByTestId('usage-row')).toHaveLength(1);
    await waitFor(() => expect(screen.getAllByTestId('usage-row')).toHaveLength(2));
    expect(screen.getAllByTestId('usage-card-value')[3]).toHaveTextContent('50');
    expect(screen.getByTestId('usage-footer')).toHaveTextContent('共 2 条');
    expect(queries(usageCalls(view).slice(2))).toEqual(queries(usageCalls(view).slice(0, 2)));
  });

  it('stops listening for uploads when the page closes', async () => {
    const view = openPage({ items: [] });
    await screen.findByTestId('usage-footer');
    view.unmount();
    window.dispatchEvent(new Event(USAGE_UPLOADED_EVENT));
    expect(usageCalls(view)).toHaveLength(2);
  });
});
