// The page's platform commands through the real page in the real host: every facility with good
// arguments and with wrong types, host messages back to the page, handle release and refusals.
import { spawnSync } from 'node:child_process';
import { attach, evaluate, invoke, waitForPage, type Page } from '../harness/cdp';
import { waitForPort } from '../harness/host';
import { expect, test } from '../harness/fixtures';

/** Calls a command and returns {ok, value} or {ok: false, error} instead of throwing. */
function attempt(page: Page, command: string, args: object = {}) {
  return evaluate<{ ok: boolean; value?: unknown; error?: string }>(
    page,
    `window.__ZEMKO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
       .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: error.message }))`,
  );
}

const PNG_1x1 = [
  137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196,
  137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 0, 5, 0, 1, 255, 137, 153, 61, 29, 0, 0,
  0, 0, 73, 69, 78, 68, 174, 66, 96, 130,
];

type Check = (value: unknown) => void;
const is = (expected: unknown): Check => (value) => expect(value).toEqual(expected);
const ofType = (type: string): Check => (value) => expect(typeof value).toBe(type);
const isNull: Check = (value) => expect(value).toBeNull();
const position: Check = (value) => expect(value).toEqual({ x: expect.any(Number), y: expect.any(Number) });
const size: Check = (value) => expect(value).toEqual({ width: expect.any(Number), height: expect.any(Number) });
const monitor: Check = (value) =>
  expect(value).toMatchObject({ name: expect.any(String), scale_factor: expect.any(Number) });

// Commands that need no handle: [command, args, what the answer must be].
const GOOD: [string, object, Check][] = [
  ['app:name', {}, is('Zemko Client')],
  ['app:version', {}, is('0.0.3')],
  ['app:identifier', {}, is('com.zemko.client')],
  ['app:framework_version', {}, (v) => expect(v).toMatch(/^Qt 6\.\d+\.\d+$/)],
  ['app:bundle_type', {}, isNull],
  ['app:supports_multiple_windows', {}, is(true)],
  ['path:join', { paths: ['/a', 'b', '../c'] }, is('/a/c')],
  ['path:normalize', { path: '/a//b/./c/..' }, is('/a/b')],
  ['path:dirname', { path: '/a/b.txt' }, is('/a')],
  ['path:basename', { path: '/a/b.txt', ext: '.txt' }, is('b')],
  ['path:extname', { path: '/a/b.tar.gz' }, is('.gz')],
  ['path:is_absolute', { path: 'a/b' }, is(false)],
  ['path:resolve', { paths: ['/x', 'y'] }, is('/x/y')],
  ['path:resolve_directory', { directory: 'app_config' }, (v) => expect(v).toMatch(/\/\.config\/zemko\/zemko-client$/)],
  ['path:resolve_directory', { directory: 'temp', path: 'f.txt' }, (v) => expect(v).toMatch(/\/f\.txt$/)],
  ['window:get_all_windows', {}, is(['main'])],
  ['window:title', {}, is('Zemko Client')],
  ['window:title', { label: 'main' }, is('Zemko Client')],
  ['window:scale_factor', {}, ofType('number')],
  ['window:inner_position', {}, position],
  ['window:outer_position', {}, position],
  ['window:inner_size', {}, size],
  ['window:outer_size', {}, size],
  ['window:is_fullscreen', {}, is(false)],
  ['window:is_minimized', {}, is(false)],
  ['window:is_focused', {}, ofType('boolean')],
  ['window:is_decorated', {}, is(true)],
  ['window:is_resizable', {}, is(true)],
  ['window:is_maximizable', {}, is(true)],
  ['window:is_minimizable', {}, is(true)],
  ['window:is_closable', {}, is(true)],
  ['window:is_visible', {}, is(true)],
  ['window:is_enabled', {}, is(true)],
  ['window:is_always_on_top', {}, is(false)],
  ['window:is_skip_taskbar', {}, is(false)],
  ['window:is_visible_on_all_workspaces', {}, is(false)],
  ['window:theme', {}, (v) => expect(['light', 'dark']).toContain(v)],
  ['window:current_monitor', {}, monitor],
  ['window:primary_monitor', {}, monitor],
  ['window:available_monitors', {}, (v) => expect((v as unknown[]).length).toBeGreaterThan(0)],
  ['window:monitor_from_point', { x: 1, y: 1 }, monitor],
  ['window:cursor_position', {}, position],
  ['webview:get_all_webviews', {}, is([{ label: 'main', window_label: 'main' }])],
  ['webview:webview_position', {}, is({ x: 0, y: 0 })],
  ['webview:webview_size', {}, size],
  ['tray:get_all', {}, is([])],
  ['tray:get_by_id', { id: 'none' }, isNull],
  ['tray:remove_by_id', { id: 'none' }, is(false)],
  ['event:emit', { event: 'nobody-listens', payload: [1] }, isNull],
  ['event:emit_to', { target: 'main', event: 'nobody-listens' }, isNull],
];

// Wrong argument types: [command, args, the argument the refusal names].
const WRONG: [string, object, string][] = [
  ['app:listen', { event: 'state_changed', handler: 'f' }, 'handler'],
  ['app:unlisten', { event: 'other', id: 1 }, 'event'],
  ['event:listen', { event: 'has space', handler: 1 }, 'event'],
  ['event:unlisten', { event: 'x', id: -1 }, 'id'],
  ['event:emit', { event: 5 }, 'event'],
  ['event:emit_to', { target: null, event: 'x' }, 'target'],
  ['image:from_bytes', { bytes: 'iVBOR' }, 'bytes'],
  ['image:from_path', { path: 1 }, 'path'],
  ['image:from_pixels', { width: 1, height: 1, rgba: [1, 2, 3] }, 'rgba'],
  ['image:rgba', { rid: '1' }, 'rid'],
  ['image:size', {}, 'rid'],
  ['menu:new', { kind: 'window' }, 'kind'],
  ['menu:new', { kind: 'item', enabled: 'yes' }, 'enabled'],
  ['menu:append', { rid: 1.5, items: [] }, 'rid'],
  ['menu:popup', { rid: true }, 'rid'],
  ['menu:set_text', { rid: {} }, 'rid'],
  ['path:resolve_directory', { directory: 'attic' }, 'directory'],
  ['path:resolve', { paths: [] }, 'paths'],
  ['path:normalize', { path: null }, 'path'],
  ['path:join', { paths: ['a', 2] }, 'paths'],
  ['path:dirname', {}, 'path'],
  ['path:basename', { path: 'a', ext: 1 }, 'ext'],
  ['path:extname', { path: [] }, 'path'],
  ['path:is_absolute', { path: 0 }, 'path'],
  ['resources:close', { rid: 'x' }, 'rid'],
  ['tray:new', { tooltip: 3 }, 'tooltip'],
  ['tray:set_visible', { rid: -2, visible: true }, 'rid'],
  ['updater:download', { rid: 'latest' }, 'rid'],
  ['updater:install', { rid: null }, 'rid'],
  ['webview:webview_size', { label: 7 }, 'label'],
  ['webview:toggle_devtools', { label: false }, 'label'],
  ['window:inner_size', { label: [] }, 'label'],
  ['window:monitor_from_point', { x: '1', y: 1 }, 'x'],
  ['window:toggle_maximize', { label: 1 }, 'label'],
];

const REFUSED = [
  'dialog:message', 'dialog:open', 'process:exit', 'process:restart', 'window:close', 'window:set_title',
  'window:set_size', 'window:create', 'webview:create_webview', 'webview:create_webview_window',
];

async function openPage(launch: () => Promise<import('../harness/host').Host>): Promise<Page> {
  const host = await launch();
  await waitForPort(host);
  const page = await attach();
  await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
  return page;
}

test('every facility answers good arguments and refuses wrong types naming the argument', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    for (const [command, args, check] of GOOD) {
      const outcome = await attempt(page, command, args);
      expect(outcome, `${command} ${JSON.stringify(args)}`).toMatchObject({ ok: true });
      check(outcome.value);
    }
    for (const [command, args, argument] of WRONG) {
      const outcome = await attempt(page, command, args);
      expect(outcome.ok, `${command} ${JSON.stringify(args)}`).toBe(false);
      expect(outcome.error, command).toContain(`\`${argument}\``);
      expect(outcome.error, command).toContain(command);
    }
    for (const command of REFUSED) {
      expect(await attempt(page, command)).toEqual({ ok: false, error: `${command} not allowed` });
    }
  } finally {
    await page.close();
  }
});

test('events go page → host → page, and host events arrive as events', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    await evaluate(page, `window.__got = []; window.__handler = window.__ZEMKO__.callback((e) => window.__got.push(e))`);
    const id = await evaluate<number>(
      page, `window.__ZEMKO__.invoke('event:listen', { event: 'ping', handler: window.__handler })`);
    await invoke(page, 'event:emit', { event: 'ping', payload: { n: 1 } });
    await invoke(page, 'event:emit_to', { target: 'main', event: 'ping', payload: 'two' });
    await waitForPage(page, `window.__got.length === 2`);
    expect(await evaluate(page, 'window.__got')).toEqual([
      { event: 'ping', id, payload: { n: 1 } },
      { event: 'ping', id, payload: 'two' },
    ]);
    await invoke(page, 'event:unlisten', { event: 'ping', id });
    await invoke(page, 'event:emit', { event: 'ping' });
    expect((await attempt(page, 'event:unlisten', { event: 'ping', id })).ok).toBe(false);

    // The host's own event: the gateway's status, here after a restart of the gateway.
    await evaluate(page, `window.__status = []; window.__ZEMKO__.invoke('event:listen',
      { event: 'zemko://gateway-status', handler: window.__ZEMKO__.callback((e) => window.__status.push(e.payload.status)) })`);
    await invoke(page, 'gateway_restart');
    await waitForPage(page, `window.__status.includes('running')`, 30_000);
    expect(await evaluate(page, 'window.__got.length')).toBe(2);
  } finally {
    await page.close();
  }
});

test('images are held by number until released, and a new document starts with nothing', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    const rid = await invoke<number>(page, 'image:from_bytes', { bytes: PNG_1x1 });
    expect(await invoke(page, 'image:size', { rid })).toEqual({ width: 1, height: 1 });
    expect(await invoke(page, 'image:rgba', { rid })).toHaveLength(4);
    const pixels = await invoke<number>(page, 'image:from_pixels', { width: 2, height: 1, rgba: [1, 2, 3, 4, 5, 6, 7, 8] });
    expect(await invoke(page, 'image:rgba', { rid: pixels })).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(await invoke(page, 'resources:close', { rid })).toBeNull();
    expect(await attempt(page, 'image:size', { rid })).toEqual({
      ok: false, error: `image:size: resource id ${rid} is not an image of this page`,
    });
    expect((await attempt(page, 'resources:close', { rid })).ok).toBe(false);

    await evaluate(page, 'location.reload()');
    await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
    expect((await attempt(page, 'image:size', { rid: pixels })).ok).toBe(false);
  } finally {
    await page.close();
  }
});

test('menus, tray, web views and the window toggle work or say why not', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    const menu = await invoke<{ rid: number }>(page, 'menu:new', { kind: 'menu' });
    const item = await invoke<{ rid: number; id: string }>(page, 'menu:new', { kind: 'item', id: 'hello', text: 'Hello', accelerator: 'Ctrl+H' });
    const check = await invoke<{ rid: number }>(page, 'menu:new', { kind: 'check', text: 'Wrap' });
    await invoke(page, 'menu:append', { rid: menu.rid, items: [item.rid, check.rid] });
    expect(await invoke(page, 'menu:items', { rid: menu.rid })).toMatchObject([{ id: 'hello', kind: 'item', text: 'Hello' }, { kind: 'check' }]);
    await invoke(page, 'menu:set_checked', { rid: check.rid, checked: true });
    expect(await invoke(page, 'menu:is_checked', { rid: check.rid })).toBe(true);
    expect(await invoke(page, 'menu:get', { rid: menu.rid, id: 'hello' })).toBe(item.rid);
    await invoke(page, 'menu:set_as_window_menu', { rid: menu.rid });
    expect((await attempt(page, 'menu:set_as_help_menu', { rid: menu.rid })).error).toContain('not available on this platform');

    const tray = await attempt(page, 'tray:new', { id: 'main', tooltip: 'Zemko' });
    expect(tray).toEqual({ ok: false, error: 'tray:new: not available on this platform: the desktop has no system tray area' });

    expect(await attempt(page, 'webview:toggle_devtools')).toMatchObject({ ok: true, value: true });
    expect(await attempt(page, 'webview:toggle_devtools')).toMatchObject({ ok: true, value: false });

    expect(await invoke(page, 'window:is_maximized')).toBe(false);
    await invoke(page, 'window:toggle_maximize');
    expect(await invoke(page, 'window:is_maximized')).toBe(true);
    await invoke(page, 'window:toggle_maximize');
    expect(await invoke(page, 'window:is_maximized')).toBe(false);
  } finally {
    await page.close();
  }
});

test('a menu item chosen on screen reaches the page', async ({ launch }) => {
  const xdotool = spawnSync('xdotool', ['version']).status === 0;
  test.skip(process.env.QT_QPA_PLATFORM !== 'xcb' || !process.env.DISPLAY || !xdotool,
    'needs a real X display (xvfb-run with QT_QPA_PLATFORM=xcb) and xdotool');
  const page = await openPage(() => launch());
  try {
    await evaluate(page, `window.__chosen = []; window.__ZEMKO__.invoke('event:listen',
      { event: 'zemko://menu-chosen', handler: window.__ZEMKO__.callback((e) => window.__chosen.push(e.payload)) })`);
    const menu = await invoke<{ rid: number }>(page, 'menu:new', { kind: 'menu' });
    const item = await invoke<{ rid: number }>(page, 'menu:new', { kind: 'item', id: 'first', text: 'First' });
    await invoke(page, 'menu:append', { rid: menu.rid, items: [item.rid] });
    await invoke(page, 'menu:popup', { rid: menu.rid, at: { x: 40, y: 40 } });
    // The popup holds the keyboard: Down makes its only item current and Return chooses it.
    await new Promise((done) => setTimeout(done, 700));
    expect(spawnSync('xdotool', ['key', '--delay', '200', 'Down', 'Return']).status).toBe(0);
    await waitForPage(page, `window.__chosen.length === 1`);
    expect(await evaluate(page, 'window.__chosen')).toEqual([{ id: 'first', rid: item.rid }]);
  } finally {
    await page.close();
  }
});

test('updater:check is accepted and reaches the update endpoints', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    // The development endpoints do not exist: the check runs and fails naming the command.
    const outcome = await attempt(page, 'updater:check');
    expect(outcome.ok).toBe(false);
    expect(outcome.error).toMatch(/^updater:check: /);
    expect(outcome.error).not.toMatch(/not allowed|not available/);
    expect((await attempt(page, 'updater:download_and_install')).error).toBe(
      'updater:download_and_install: no update was offered to this page: call updater:check first');
  } finally {
    await page.close();
  }
});

test('an argument nested too deeply is refused and the host goes on', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);
  const page = await attach();
  await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
  try {
    // Straight through the web channel, as a script could: the page's own wrapper would refuse to
    // turn such a value into text.
    const replies = await evaluate<string[]>(page, `new Promise((resolve) =>
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.zemkoBridge;
        const deep = '{"event":"x","payload":' + '['.repeat(60000) + ']'.repeat(60000) + '}';
        bridge.invoke('event:emit', deep, (refused) =>
          bridge.invoke('app:name', '{}', (name) => resolve([refused, name])));
      }))`);
    expect(replies.map((reply) => JSON.parse(reply))).toEqual([
      { ok: false, error: 'invalid args for command `event:emit`: nested deeper than 64 levels' },
      { ok: true, value: 'Zemko Client' },
    ]);
    expect(host.exited()).toBe(false);
  } finally {
    await page.close();
  }
});

test('an image path that is no regular file is refused without holding the window', async ({ launch }) => {
  const host = await launch();
  await waitForPort(host);
  const page = await attach();
  await waitForPage(page, `document.readyState === 'complete' && !!window.__ZEMKO__`);
  try {
    const fifo = `${host.home}/pipe.png`;
    expect(spawnSync('mkfifo', [fifo]).status).toBe(0);
    for (const path of [fifo, '/dev/zero']) {
      expect(await attempt(page, 'image:from_path', { path })).toEqual({
        ok: false, error: `image:from_path: cannot read ${path}: not a regular file`,
      });
    }
    expect(await invoke(page, 'app:name')).toBe('Zemko Client');
  } finally {
    await page.close();
  }
});

test('a page from another origin gets nothing', async ({ launch }) => {
  const page = await openPage(() => launch());
  try {
    await evaluate(page, `location.href = 'about:blank'`);
    await waitForPage(page, `location.href === 'about:blank' && !!window.__ZEMKO__`);
    for (const command of ['app:name', 'event:emit', 'event:listen', 'path:join', 'updater:check', 'greet']) {
      expect(await attempt(page, command, { event: 'x', handler: 1, paths: ['a'], name: 'x' })).toEqual({
        ok: false, error: `${command} not allowed`,
      });
    }
  } finally {
    await page.close();
  }
});
