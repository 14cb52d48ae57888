// Times the sign-in page in the running host over its DevTools port: the first load as the host
// opened it (paint timings only, since nothing could watch it from the start), then RELOADS
// reloads with an observer installed before the document starts.
// usage: node --experimental-websocket signin.mjs PORT RELOADS TIMEOUT_S
const [port, reloads, timeoutS] = process.argv.slice(2).map(Number);
const deadline = Date.now() + timeoutS * 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fail(message) {
  console.error(`signin.mjs: ${message}`);
  process.exit(1);
}

async function pageTarget() {
  while (Date.now() < deadline) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('zemko://localhost/'));
      if (page) return page;
    } catch {
      // The port opens a moment after the process starts.
    }
    await sleep(100);
  }
  return fail('no zemko://localhost/ page on the DevTools port');
}

function connect(url) {
  const socket = new WebSocket(url);
  const waiting = new Map();
  let next = 0;
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    const entry = waiting.get(message.id);
    if (!entry) return;
    waiting.delete(message.id);
    if (message.error) entry.reject(new Error(message.error.message));
    else entry.resolve(message.result);
  });
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      waiting.set(++next, { resolve, reject });
      socket.send(JSON.stringify({ id: next, method, params }));
    });
  return new Promise((resolve, reject) => {
    socket.addEventListener('open', () => resolve({ send, close: () => socket.close() }));
    socket.addEventListener('error', () => reject(new Error('DevTools socket failed')));
  });
}

// None while a navigation replaces the document under the call.
async function evaluate(cdp, expression) {
  try {
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression,
      returnByValue: true,
      awaitPromise: true,
    });
    return exceptionDetails ? null : result.value;
  } catch {
    return null;
  }
}

// The sign-in form counts as rendered after the frame that first holds its submit button.
const watcher = `(() => {
  const shown = () => document.querySelector('[data-testid="login-submit"]');
  const mark = () => requestAnimationFrame(() => setTimeout(() => { window.__zemkoSignIn = performance.now(); }));
  const observer = new MutationObserver(() => { if (shown()) { observer.disconnect(); mark(); } });
  observer.observe(document, { childList: true, subtree: true });
})();`;

// Navigation and paint timings of the current document, in ms from its start.
const timings = `new Promise((resolve) => {
  const nav = performance.getEntriesByType('navigation')[0];
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  let lcp = null;
  new PerformanceObserver((list) => { for (const e of list.getEntries()) lcp = e.startTime; })
    .observe({ type: 'largest-contentful-paint', buffered: true });
  setTimeout(() => resolve({
    origin: performance.timeOrigin,
    signIn: window.__zemkoSignIn ?? null,
    dcl: nav ? nav.domContentLoadedEventEnd : null,
    load: nav ? nav.loadEventEnd : null,
    fcp: fcp ? fcp.startTime : null,
    lcp,
  }), 0);
})`;

async function settled(cdp, previousOrigin, needSignIn) {
  while (Date.now() < deadline) {
    const t = await evaluate(cdp, timings);
    const ready = t !== null && t.load > 0 && t.fcp !== null && (!needSignIn || t.signIn !== null);
    if (ready && t.origin !== previousOrigin) return t;
    await sleep(50);
  }
  return fail('the sign-in page did not render in time');
}

const round = (v) => (v === null ? '-' : v.toFixed(0));
const line = (label, t) =>
  console.log(`${label}: sign-in ${round(t.signIn)} ms, FCP ${round(t.fcp)} ms, ` +
    `LCP ${round(t.lcp)} ms, DOMContentLoaded ${round(t.dcl)} ms, load ${round(t.load)} ms`);

const cdp = await connect((await pageTarget()).webSocketDebuggerUrl);
let last = await settled(cdp, null, false);
line('first load', last);
await cdp.send('Page.enable');
await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: watcher });
const results = [];
for (let i = 1; i <= reloads; i += 1) {
  await cdp.send('Page.reload', { ignoreCache: true });
  last = await settled(cdp, last.origin, true);
  line(`reload ${i}`, last);
  results.push(last);
}
const median = (key) => {
  const values = results.map((r) => r[key]).filter((v) => v !== null).sort((a, b) => a - b);
  if (values.length === 0) return null;
  const mid = Math.floor(values.length / 2);
  return values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
};
if (reloads > 0) {
  console.log(`median of ${reloads} reloads: sign-in ${round(median('signIn'))} ms, ` +
    `FCP ${round(median('fcp'))} ms, LCP ${round(median('lcp'))} ms, ` +
    `DOMContentLoaded ${round(median('dcl'))} ms, load ${round(median('load'))} ms`);
}
cdp.close();
