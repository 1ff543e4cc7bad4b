// The page's frame: choosing the screen and showing it. The screens hand it their drawing; it never
// imports a screen, so the page's modules depend on each other one way only.
import { $, invoke, isObject, state } from './shared.js';
import { isLang, words } from './texts.js';

const SCREENS = ['s-folder', 's-signin', 's-first', 's-status', 's-settings'];
const SIGNED_OUT = { state: 'SignedOut', note: '', report: null, wait: null };

// What a screen draws each time the frame shows it, by screen id; the screens fill it in as they load.
const drawings = new Map();

export function drawWhenShown(id, draw) {
  drawings.set(id, draw);
}

export function show(id) {
  for (const screen of SCREENS) $(screen).hidden = screen !== id;
}

// Draws the screen, then shows it.
function enter(id) {
  const draw = drawings.get(id);
  if (draw) draw();
  show(id);
}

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
  if (!isObject(view)) return;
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
  // A chosen folder that can no longer be used keeps the folder step until another is chosen.
  if (state.view.started !== true && state.unusableFolder !== '' && state.unusableFolder === state.view.folder) {
    state.inSettings = false;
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
    enter('s-first');
    return;
  }
  if (state.inSettings) return;
  enter('s-status');
}
