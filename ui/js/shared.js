// What every part of the page shares: the one state, the bridge to the app, and the readers of its answers.
// It imports no other part of the page, so every part may import it.
import catalog from './catalog.js';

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
  unusableFolder: '', // the chosen folder the first plan found unusable: the folder step stays while it is chosen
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

// Refusals are plain strings from the bridge; anything else is shown as its text.
export const refusalText = (reason) => String(reason);
