'use strict';
// Loads the real page/index.html in jsdom, which fetches the real styles.css
// and script.js next to it, with a fake clock in the page's window and every
// console line captured.

const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

function requirePinned(name) {
  try {
    return require(name);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw new Error(`${name} is missing: run \`npm ci\` in tests/page first`);
  }
}

const { JSDOM, ResourceLoader, VirtualConsole } = requirePinned('jsdom');
const FakeTimers = requirePinned('@sinonjs/fake-timers');

const { COMPONENTS, PAGE_DIR } = require('./forms');

const INDEX_URL = pathToFileURL(path.join(PAGE_DIR, 'index.html')).href;

// 2025-03-14T09:26:53.589Z, the moment of the report's worked example.
const DEFAULT_NOW = Date.UTC(2025, 2, 14, 9, 26, 53, 589);

// The page's catalogues.js is made by the build from the PO files; the tests
// give the page one of their own, or none (every text in Spanish).
const NO_CATALOGUES = {};

class PageLoader extends ResourceLoader {
  constructor(catalogues) {
    super();
    this.catalogues = catalogues;
  }

  fetch(url, options) {
    if (url.endsWith('/catalogues.js')) {
      const text = `const pageCatalogues = ${JSON.stringify(this.catalogues)};`;
      return Promise.resolve(Buffer.from(text));
    }
    return super.fetch(url, options);
  }
}

/**
 * Opens the page. Options:
 *   host: value given to window.__HOST__ before the page script runs (omit
 *         for the browser mode);
 *   setup: function given the window before the page script runs, for
 *         bridges that a plain value cannot express;
 *   now:  the fake clock's start time in ms;
 *   catalogues: the translations, { language: { Spanish text: text } }.
 * Resolves once the load event has fired.
 */
async function openPage({ host, setup, now = DEFAULT_NOW, catalogues = NO_CATALOGUES } = {}) {
  const consoleLines = [];
  const pageErrors = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => consoleLines.push({ level, args }));
  }
  virtualConsole.on('jsdomError', (error) => {
    // jsdom's CSS parser does not know every selector the webview does.
    if (/Could not parse CSS stylesheet/.test(error.message)) return;
    pageErrors.push(error);
  });

  let clock;
  const html = fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8');
  const dom = new JSDOM(html, {
    url: INDEX_URL,
    runScripts: 'dangerously',
    resources: new PageLoader(catalogues),
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      clock = FakeTimers.withGlobal(window).install({
        now,
        toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
      });
      if (host !== undefined) window.__HOST__ = host;
      if (setup) setup(window);
    },
  });
  // styles.css and script.js are fetched from the page directory by jsdom.
  await new Promise((resolve) => dom.window.addEventListener('load', resolve));
  return makePage(dom, { consoleLines, pageErrors, clock });
}

// A notification's title as drawn: its emoji is drawn from an attribute.
function shownTitle(heading) {
  const icon = heading.querySelector('[data-icon]');
  return (icon ? icon.dataset.icon : '') + heading.textContent;
}

function makePage(dom, { consoleLines, pageErrors, clock }) {
  const { window } = dom;
  const { document } = window;
  return {
    dom,
    window,
    document,
    clock,
    consoleLines,
    pageErrors,
    /** The form as the page reads it at a submit (in this realm). */
    form() {
      return JSON.parse(JSON.stringify(window.readForm()));
    },
    label(component, value) {
      return document.querySelector(`input[name="${component}"][value="${value}"]`).closest('label');
    },
    /** Chooses like a person does: a click on the choice's label. */
    choose(component, value) {
      this.label(component, value).click();
    },
    textarea(component) {
      return document.querySelector(`#${component}-desc textarea`);
    },
    /** Types text as a whole, with the input event the webview sends. */
    type(component, text) {
      const area = this.textarea(component);
      area.value = text;
      area.dispatchEvent(new window.Event('input', { bubbles: true }));
    },
    submit() {
      document.getElementById('submitBtn').click();
    },
    notifications() {
      return [...document.querySelectorAll('.notification')].map((element) => ({
        element,
        className: element.className,
        title: shownTitle(element.querySelector('h4')),
        message: element.querySelector('p').textContent,
      }));
    },
    lines(level) {
      return consoleLines
        .filter((line) => level === undefined || line.level === level)
        .map((line) => line.args.map(String).join(' '));
    },
    /** Lets pending promise callbacks of the page run. */
    async settle() {
      for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
    },
    /** Closes the window; fails when the page raised an uncaught error. */
    close() {
      clock.uninstall();
      window.close();
      if (pageErrors.length > 0) throw pageErrors[0];
    },
  };
}

// The window's session storage, which outlives a reload of the page (and
// a new web process); one object shared by the pages of one test.
function sessionStore() {
  const items = new Map();
  return {
    items,
    install(window) {
      Object.defineProperty(window, 'sessionStorage', {
        configurable: true,
        value: {
          getItem: (key) => (items.has(key) ? items.get(key) : null),
          setItem: (key, value) => items.set(key, String(value)),
          removeItem: (key) => items.delete(key),
        },
      });
    },
  };
}

module.exports = { openPage, sessionStore, COMPONENTS, DEFAULT_NOW, PAGE_DIR };
