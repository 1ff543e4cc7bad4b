// The page's frame: the one state that every part shares, the bridge, and choosing the screen.
import catalog from './catalog.js';
import { firstPlan } from './setup.js';
import { aboutLines, render } from './status.js';
import { isLang, words } from './texts.js';

const SCREENS = ['s-folder', 's-signin', 's-first', 's-status', 's-settings'];
const SIGNED_OUT = { state: 'SignedOut', note: '', report: null, wait: null };

// The shell's two functions are taken once; nothing else of it is used.
const bridge = window.vostal;
export const invoke = (command, args) => bridge.invoke(command, args);
export const listen = (event, handler) => bridge.listen(event, handler);
export const exposeToTests = typeof bridge.expose === 'function' ? (helpers) => bridge.expose(helpers) : null;

export const has = (object, key) => object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key);
export const isObject = (value) => value !== null && typeof value === 'object';
export const listOf = (value) => (Array.isArray(value) ? value : []);
export const textOf = (value) => (typeof value === 'string' ? value : '');
export const countOf = (value) => (typeof value === 'number' && value > 0 ? value : 0);

// Before set-up the page follows the web view's language; afterwards the configuration's. The catalog is
// asked directly: this runs while the modules are still being read.
function webViewLanguage() {
  const code = String(navigator.language || '').slice(0, 2).toLowerCase();
  return has(catalog, code) ? code : 'en';
}

// Everything the page keeps between one event and the next, for all its parts.
export const state = {
  lang: webViewLanguage(),
  view: null, // the app's last View
  settings: null, // the last answer of "settings"
  lastReport: null,
  planFor: '', // the folder whose first plan was asked for
  inSettings: false,
  // The app's words for a refused answer to the held question, shown under the question until the next
  // report or the next answer.
  askError: '',
  // Each opening of the settings screen asks "settings" anew; only the latest opening's answer fills it.
  opening: 0,
  // The paths of the folder rows on screen, for telling which skip entries have no row.
  drawnFolders: [],
  // The sign-in whose answer counts, and its button while it waits.
  signInTurn: 0,
  signInButton: null,
};

export const $ = (id) => document.getElementById(id);

export function show(id) {
  for (const screen of SCREENS) $(screen).hidden = screen !== id;
}

// Refusals are plain strings from the bridge; anything else is shown as its text.
export const refusalText = (reason) => String(reason);

// ----- choosing the screen -----

// The status the status screen draws: a computer that started syncing but holds no sign-in is signed out,
// whatever the app reported last.
export function shownStatus() {
  return state.view.signed_in === true ? state.view.status : SIGNED_OUT;
}

export async function refresh() {
  let view;
  try {
    view = await invoke('view');
  } catch (_) {
    return;
  }
  if (view === null || typeof view !== 'object') return;
  state.view = view;
  if (state.view.configured === true && isLang(state.view.lang)) state.lang = state.view.lang;
  words();

  // Each set-up rule leaves the settings screen for good, so focus refreshes work again.
  if (state.view.configured !== true) {
    state.inSettings = false;
    const field = $('folder');
    if (field.value === '' && typeof state.view.suggested === 'string') field.value = state.view.suggested;
    show('s-folder');
    return;
  }
  if (state.view.signed_in !== true && state.view.started !== true) {
    state.inSettings = false;
    show('s-signin');
    return;
  }
  if (state.view.started !== true) {
    state.inSettings = false;
    show('s-first');
    firstPlan();
    return;
  }
  if (state.inSettings) return;
  aboutLines();
  show('s-status');
  render(shownStatus());
}
