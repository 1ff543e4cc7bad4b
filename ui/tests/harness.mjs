// The page tests' harness: Debian's chromium through playwright-core, the page's files served from a
// made-up origin under the window's real policy, and a fake bridge that checks every call and answers from a script.
//
// A test file:
//   const suite = pageSuite();                       // one browser for the file; checks after every test
//   const run = await suite.open({ answers: { view: view({ started: false }), first_plan: refuse('x') } });
//   builders of the app's answers with every key present: view(), settings(), status(state), report()
//   run.answers.sign_in = () => pending.promise;     // change the script at any time; pending = deferred()
//   await run.click('#signin'); await run.emit('status', status('Offline')); await run.focus();
//   pending.answer(null); await run.settle();        // settle: every answered call has been dealt with
//   run.calls('setup'), run.count('view'), run.screen(), run.text('#id'), run.visible('#id'),
//   run.helper('bytes', 1024), run.pageState(), run.page (playwright's Page)
// After each test: no policy violation, page error, console error, bad or unknown call, aborted request,
// or element with a style attribute.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '..');
export const ORIGIN = 'https://vostal.test';

// The one policy text, shared with the program that shows the page.
export const CSP = fs.readFileSync(path.join(UI_DIR, 'csp.txt'), 'utf8').trim();

// Where screenshots for a person to look at go: the build tree when CTest runs us.
export const SHOTS_DIR = process.env.VOSTAL_PAGE_SHOTS || path.resolve(UI_DIR, '..', 'build', 'screenshots', 'page');

const CHROMIUM = process.env.VOSTAL_CHROMIUM || '/usr/bin/chromium';

// The page's files as the program embeds them, by the path the page asks for: the document, its style sheet,
// the start module app.js and the modules in js/, and the text catalog that the build writes from texts/.
export const CATALOG = process.env.VOSTAL_PAGE_CATALOG
  || path.resolve(UI_DIR, '..', 'build', 'generated', 'page', 'catalog.js');
const HTML = 'text/html; charset=utf-8';
const SCRIPT = 'text/javascript; charset=utf-8';
export const MODULES = fs.readdirSync(path.join(UI_DIR, 'js')).filter((name) => name.endsWith('.js')).sort()
  .map((name) => path.join('js', name));
const FILES = {
  '/': ['index.html', HTML],
  '/index.html': ['index.html', HTML],
  '/app.css': ['app.css', 'text/css; charset=utf-8'],
  '/app.js': ['app.js', SCRIPT],
  ...Object.fromEntries(MODULES.map((file) => ['/' + file, [file, SCRIPT]])),
  '/js/catalog.js': [CATALOG, SCRIPT],
};

// The app's commands and their arguments, in the order the app reads them, from the schema the build
// writes out of the app's command table (VOSTAL_COMMAND_SCHEMA; build/command_schema.json by default).
// Types: text, flag, optional text, list of texts, and whole numbers that must be JSON integers within
// 32 or 64 bits. A missing schema stops the tests: without it no call could be checked.
const SCHEMA_FILE = process.env.VOSTAL_COMMAND_SCHEMA || path.resolve(UI_DIR, '..', 'build', 'command_schema.json');

function readSchema(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`the command schema ${file} cannot be read (build the project first): ${error.message}`);
  }
  return JSON.parse(text).commands;
}

export const SCHEMA = readSchema(SCHEMA_FILE);
export const COMMANDS = Object.fromEntries(Object.entries(SCHEMA).map(([name, command]) => [name, command.args]));

const U32_MAX = 4294967295;

function typeProblem(type, value) {
  switch (type) {
    case 'text':
      return typeof value === 'string' ? null : 'expected a string';
    case 'flag':
      return typeof value === 'boolean' ? null : 'expected true or false';
    case 'optional text':
      return value === null || typeof value === 'string' ? null : 'expected a string or null';
    case 'texts':
      return Array.isArray(value) && value.every((v) => typeof v === 'string') ? null : 'expected an array of strings';
    case 'u32':
      return Number.isInteger(value) && value >= 0 && value <= U32_MAX ? null : 'expected an integer from 0 to 4294967295';
    case 'u64':
      // Past 2^53 a number from the page is no longer the integer it meant to be.
      return Number.isSafeInteger(value) && value >= 0 ? null : 'expected a non-negative integer';
    default:
      return `unknown type ${type}`;
  }
}

// What is wrong with a call, as the app's command handler would see it, or null. Stricter than the app in
// one way: a key the command does not read is reported too, since the page has no reason to send one.
export function callProblem(command, args) {
  if (typeof command !== 'string' || !Object.hasOwn(COMMANDS, command)) return `unknown command ${JSON.stringify(command)}`;
  const wanted = COMMANDS[command];
  if (args === undefined) {
    return wanted.every(([, type]) => type === 'optional text') ? null : `${command}: arguments missing`;
  }
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return `${command}: arguments must be an object`;
  for (const [key, type] of wanted) {
    if (!Object.hasOwn(args, key)) {
      if (type === 'optional text') continue;
      return `${command}: missing required key ${key}`;
    }
    const problem = typeProblem(type, args[key]);
    if (problem) return `${command}: invalid key ${key}: ${problem}`;
  }
  const known = new Set(wanted.map(([key]) => key));
  const extra = Object.keys(args).filter((key) => !known.has(key));
  if (extra.length > 0) return `${command}: unexpected keys ${extra.join(', ')}`;
  return null;
}

// A refusal: the command rejects with this plain string.
export class Refusal {
  constructor(text) {
    this.text = text;
  }
}
export const refuse = (text) => new Refusal(text);

// An answer the test settles later: answer(value) or refuse(text).
export function deferred() {
  let settle;
  const promise = new Promise((resolve) => {
    settle = resolve;
  });
  return {
    promise,
    answer: (value) => settle(value),
    refuse: (text) => settle(new Refusal(text)),
  };
}

// The View as the app answers it, with every key present.
export function view(over = {}) {
  return {
    configured: true,
    signed_in: true,
    started: true,
    folder: '/home/ana/vostal',
    device: 'ana-laptop',
    lang: 'en',
    paused: false,
    pause_until: null,
    status: null,
    suggested: '/home/ana/vostal',
    update: null,
    installer: false,
    others: [],
    ...over,
  };
}

// The answer of "settings", with every key present.
export function settings(over = {}) {
  return {
    folders: [],
    skip: [],
    up_kbps: 0,
    down_kbps: 0,
    login: false,
    version: '0.2.0 (1a2b3c4)',
    update: null,
    pairs: [],
    root: '/home/ana/vostal',
    computers: [],
    rules: { types: [], names: [], max_mb: 0 },
    when: { mode: 'now', every: 60, from: 1, to: 6 },
    battery: false,
    alerts: true,
    on_demand: null,
    ...over,
  };
}

export function report(over = {}) {
  return {
    sent: 0, fetched: 0, moved: 0, kept_both: 0, removed_here: 0, removed_there: 0, cleared: 0, same: 0,
    held: 0, held_in: 0, odd: [], problems: [], again: false, full: false, big: 0, placed: 0, freed: 0,
    ...over,
  };
}

export function status(state, over = {}) {
  return { state, note: '', report: null, wait: null, ...over };
}

// The fake bridge, installed before the page's scripts. It hands every call to the test process and keeps a count of
// the calls still out, so the harness can tell when the page has settled.
function installFake() {
  const handlers = new Map();
  const violations = [];
  let inflight = 0;
  let helpers = null;
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
  const host = window.__vostalHost;
  const bridge = {
    invoke(command, args) {
      let json;
      try {
        json = args === undefined ? undefined : JSON.stringify(args);
      } catch (_) {
        json = '"not JSON"';
      }
      inflight += 1;
      return host(command, json).then((outcome) => {
        inflight -= 1;
        if (outcome.ok) return outcome.value;
        throw outcome.error;
      });
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      host('\u0000listen', JSON.stringify(event));
    },
    expose(given) {
      helpers = given;
    },
  };
  Object.defineProperty(window, 'vostal', { value: Object.freeze(bridge), enumerable: false });
  const macrotask = () => new Promise((resolve) => setTimeout(resolve, 0));
  Object.defineProperty(window, '__vostalFake', {
    enumerable: false,
    value: {
      emit(event, payloadJson) {
        for (const handler of handlers.get(event) || []) handler({ event, payload: JSON.parse(payloadJson) });
      },
      async quiet() {
        await macrotask();
        await macrotask();
        return inflight;
      },
      violations: () => violations.slice(),
      helpers: () => helpers,
    },
  });
}

export async function startBrowser() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`no chromium at ${CHROMIUM}: install Debian's chromium (scripts/install-deps)`);
  }
  // playwright starts every browser on a new, empty profile folder of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: [
      '--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One page under test. `answers` maps a command to its answer: a value, a Refusal, a promise of either
// (see deferred()), or a function of the arguments that gives one of these. A command with no entry answers null.
export class PageRun {
  constructor(slot, answers) {
    this.slot = slot;
    this.page = slot.page;
    this.answers = answers;
    this.log = []; // every call: { command, args, problem, state }
    this.listened = [];
    this.aborted = [];
    this.pageErrors = [];
    this.consoleErrors = [];
    this.harnessErrors = [];
  }

  // The arguments of every call of a command, in order (undefined for a call without arguments).
  calls(command) {
    return this.log.filter((c) => c.command === command).map((c) => c.args);
  }

  count(command) {
    return this.calls(command).length;
  }

  async host(command, json) {
    if (command === '\u0000listen') {
      this.listened.push(JSON.parse(json));
      return null;
    }
    let args;
    try {
      args = json === undefined ? undefined : JSON.parse(json);
    } catch (_) {
      args = json;
    }
    const entry = { command, args, problem: callProblem(command, args), state: 'answering' };
    this.log.push(entry);
    if (entry.problem) {
      entry.state = 'done';
      return { ok: false, error: entry.problem };
    }
    try {
      const script = Object.hasOwn(this.answers, command) ? this.answers[command] : null;
      let outcome = typeof script === 'function' ? script(args, entry) : script;
      if (outcome !== null && typeof outcome === 'object' && typeof outcome.then === 'function') {
        entry.state = 'held';
        outcome = await outcome;
      }
      entry.state = 'done';
      if (outcome instanceof Refusal) return { ok: false, error: outcome.text };
      return { ok: true, value: outcome === undefined ? null : outcome };
    } catch (e) {
      entry.state = 'done';
      if (e instanceof Refusal) return { ok: false, error: e.text };
      this.harnessErrors.push(`${command}: the test's answer threw ${e && e.stack ? e.stack : e}`);
      return { ok: false, error: String(e) };
    }
  }

  // Waits until every call that is not held by a deferred answer has been answered and the page has done
  // what it does with the answers.
  async settle() {
    const deadline = Date.now() + 10000;
    for (;;) {
      const before = this.log.length;
      const inflight = await this.page.evaluate(() => window.__vostalFake.quiet());
      const held = this.log.filter((c) => c.state === 'held').length;
      if (inflight === held && this.log.length === before && this.log.every((c) => c.state !== 'answering')) return;
      if (Date.now() > deadline) throw new Error(`the page did not settle: ${inflight} calls out, ${held} held`);
      await delay(5);
    }
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__vostalFake.emit(e, p), [event, JSON.stringify(payload)]);
    await this.settle();
  }

  // The window gaining focus.
  async focus() {
    await this.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await this.settle();
  }

  async click(selector) {
    await this.page.locator(selector).click();
    await this.settle();
  }

  async fill(selector, value) {
    await this.page.locator(selector).fill(value);
  }

  // Calls one of the page's own helpers with JSON arguments.
  async helper(name, ...args) {
    return this.page.evaluate(([n, a]) => window.__vostalFake.helpers()[n](...a), [name, args]);
  }

  async pageState() {
    return this.page.evaluate(() => window.__vostalFake.helpers().state());
  }

  async text(selector) {
    return this.page.locator(selector).textContent();
  }

  async visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  // The id of the one screen shown, or null.
  async screen() {
    return this.page.evaluate(() => {
      const shown = [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id);
      return shown.length === 1 ? shown[0] : shown.length === 0 ? null : shown.join(',');
    });
  }

  // Every rule a page must keep in every test, as a list of what went wrong.
  async problems() {
    const found = [];
    let violations = [];
    let styled = [];
    try {
      violations = await this.page.evaluate(() => window.__vostalFake.violations());
      styled = await this.page.evaluate(() => [...document.querySelectorAll('[style]')].map((e) => e.outerHTML.slice(0, 120)));
    } catch (e) {
      found.push(`the page could not be inspected: ${e.message}`);
    }
    for (const v of violations) found.push(`policy violation: ${v.directive} ${v.blocked} ${v.sample || ''}`);
    for (const s of styled) found.push(`element with a style attribute: ${s}`);
    for (const e of this.pageErrors) found.push(`page error: ${e}`);
    for (const e of this.consoleErrors) found.push(`console error: ${e}`);
    for (const c of this.log) if (c.problem) found.push(`bad call: ${c.problem} (${JSON.stringify(c.args)})`);
    for (const u of this.aborted) found.push(`request aborted: ${u}`);
    found.push(...this.harnessErrors);
    return found;
  }

  async screenshot(file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await this.page.screenshot({ path: file, caret: 'initial', animations: 'disabled' });
  }

  async load() {
    const query = this.language === undefined ? '' : '?language=' + encodeURIComponent(this.language);
    await this.page.goto(ORIGIN + '/' + query);
    await this.settle();
  }

  async close() {
    await this.slot.release(this);
  }
}

// A browser context with one page, set up once and then used by one test after the other: each test loads
// the page anew, which starts it from nothing. The context options are fixed for the slot's life.
class Slot {
  constructor(key, context, page, pooled) {
    this.key = key;
    this.context = context;
    this.page = page;
    this.pooled = pooled;
    this.run = null;
  }

  static async create(browser, options, pooled) {
    const context = await browser.newContext({
      viewport: { width: 440, height: 620 },
      locale: options.locale || 'en-US',
      timezoneId: options.timezoneId || 'UTC',
      colorScheme: options.colorScheme || 'light',
      reducedMotion: options.reducedMotion || 'reduce',
    });
    const page = await context.newPage();
    const slot = new Slot(slotKey(options), context, page, pooled);
    page.on('pageerror', (e) => slot.run?.pageErrors.push(e.stack || String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') slot.run?.consoleErrors.push(m.text());
    });
    await page.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      const file = url.origin === ORIGIN && Object.hasOwn(FILES, url.pathname) ? FILES[url.pathname] : null;
      if (!file) {
        slot.run?.aborted.push(route.request().url());
        await route.abort();
        return;
      }
      await route.fulfill({
        status: 200,
        headers: { 'content-type': file[1], 'content-security-policy': CSP, 'cache-control': 'no-store' },
        body: fs.readFileSync(path.resolve(UI_DIR, file[0])),
      });
    });
    await page.exposeFunction('__vostalHost', (command, json) =>
      slot.run ? slot.run.host(command, json) : { ok: false, error: 'the test is over' });
    // A test may make navigator.language say something the locale can't, such as "" or "ES".
    await page.addInitScript(() => {
      const given = new URLSearchParams(location.search).get('language');
      if (given !== null) Object.defineProperty(Navigator.prototype, 'language', { get: () => given, configurable: true });
    });
    await page.addInitScript(installFake);
    if (options.now) await page.clock.setFixedTime(options.now);
    return slot;
  }

  async release(run) {
    if (this.run !== run) return;
    this.run = null;
    if (!this.pooled) await this.context.close().catch(() => {});
  }
}

function slotKey(options) {
  return JSON.stringify([options.locale, options.timezoneId, options.colorScheme, options.reducedMotion,
    options.now ? new Date(options.now).toISOString() : null]);
}

async function startRun(slot, options) {
  const run = new PageRun(slot, options.answers || {});
  run.language = options.language;
  slot.run = run;
  if (options.load !== false) await run.load();
  return run;
}

// Opens the page in a browser context of its own, closed with the run. Options: answers (the script),
// locale, language (what navigator.language says, when it must differ from the locale), timezoneId,
// colorScheme, reducedMotion, now (a Date at which the page's clock stands still), load (false to set things up before
// loading the page with run.load()).
export async function openPage(browser, options = {}) {
  return startRun(await Slot.create(browser, options, false), options);
}

// One browser for a test file, and a context for each set of options, reused from test to test. Every
// page opened through the suite is checked and released after each test.
export function pageSuite() {
  let browser = null;
  let open = [];
  const slots = [];
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
  });
  afterEach(async () => {
    const runs = open;
    open = [];
    const found = [];
    for (const run of runs) {
      found.push(...(await run.problems()));
      await run.close();
    }
    assert.deepEqual(found, [], 'the page broke a rule of every test');
  });
  return {
    // Checks a run at once and gives its context back, for tests that open one page after the other.
    async done(run) {
      open = open.filter((r) => r !== run);
      const found = await run.problems();
      await run.close();
      assert.deepEqual(found, [], 'the page broke a rule of every test');
    },
    async open(options = {}) {
      const key = slotKey(options);
      let slot = slots.find((s) => s.key === key && s.run === null);
      if (!slot) {
        slot = await Slot.create(browser, options, true);
        slots.push(slot);
      }
      const run = await startRun(slot, options);
      open.push(run);
      return run;
    },
    browser: () => browser,
  };
}
