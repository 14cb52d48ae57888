// Runs while the page is parsed, before any of the app's code. For the bare sign-in location it
// shows the sign-in page drawn at build time in the stored language, starts the app's code once
// that page is on screen, and holds what the user does until the app has taken the page over.
(function () {
  var entry = '__ENTRY__';
  var started = false;
  function start() {
    if (started) return;
    started = true;
    var script = document.createElement('script');
    script.type = 'module';
    script.src = entry;
    document.head.appendChild(script);
  }

  var language = null;
  try {
    language = localStorage.getItem('__LANG_KEY__');
  } catch (error) {
    // Storage may be refused; the default language stands.
  }
  language = language || '__DEFAULT_LANGUAGE__';
  var page = document.getElementById('prerendered-' + language);
  // Screen readers choose their voice by it: right from the first paint, on every address.
  if (page) document.documentElement.lang = language;
  var hash = location.hash;
  if (!page || (hash !== '' && hash !== '#/' && hash !== '#__PRERENDERED_PATH__')) return start();

  var root = document.getElementById('root');
  root.appendChild(page.content.cloneNode(true));
  root.setAttribute('data-prerendered', language);

  var MAX_CLICKS = 20;
  var typed = new Map();
  var clicked = [];
  function isToggle(element) {
    return element instanceof HTMLInputElement && (element.type === 'checkbox' || element.type === 'radio');
  }
  function onInput(event) {
    if (event.target instanceof HTMLInputElement && !isToggle(event.target)) typed.set(event.target, event.target.value);
  }
  function holdClick(event) {
    var target = event.target;
    var label = target instanceof Element ? target.closest('label') : null;
    // A box ticks at once, and the app takes the same click again; a label passes its click on to its box.
    if (label && label.control && isToggle(label.control) && !isToggle(target)) return;
    if (!isToggle(target)) {
      // Any other click would find no handler yet, and a form sent now would put its fields in the address.
      event.preventDefault();
      event.stopImmediatePropagation();
    }
    // A second click on the same button (a double click, Enter then a click) would send twice.
    var control = (target instanceof Element && target.closest('button')) || target;
    var repeated = !isToggle(control) && clicked[clicked.length - 1] === control;
    if (!repeated && clicked.length < MAX_CLICKS) clicked.push(control);
  }
  function holdSubmit(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
  root.addEventListener('input', onInput, true);
  root.addEventListener('click', holdClick, true);
  root.addEventListener('submit', holdSubmit, true);
  window.zemkoEarlyInput = {
    release: function () {
      root.removeEventListener('input', onInput, true);
      root.removeEventListener('click', holdClick, true);
      root.removeEventListener('submit', holdSubmit, true);
      delete window.zemkoEarlyInput;
      return { typed: typed, clicked: clicked };
    },
  };

  // The app's code starts once the page is on screen: compiled earlier, it would hold back the
  // first frame or compete with drawing it.
  new PerformanceObserver(function (entries, observer) {
    if (!entries.getEntriesByName('first-contentful-paint').length) return;
    observer.disconnect();
    start();
  }).observe({ type: 'paint', buffered: true });
  // A window that draws no frames (hidden, minimised) gets its app all the same.
  setTimeout(start, 1000);
})();
