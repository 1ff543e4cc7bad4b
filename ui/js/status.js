// The status screen: the state and its note, the question about held removals, what is not synced, and the
// pause.
import { clock, hourName } from './formats.js';
import { drawWhenShown, refresh, shownStatus } from './frame.js';
import { $, countOf, has, invoke, isObject, listOf, refusalText, state, textOf } from './shared.js';
import { t } from './texts.js';

export const STATE_KEYS = {
  Syncing: 'syncing',
  UpToDate: 'up',
  Offline: 'offline',
  Paused: 'paused',
  SignedOut: 'signedout',
  Attention: 'attention',
  Waiting: 'wait',
};

// The app's English progress notes that the page words itself; any other note is shown as it came.
export const NOTES = { 'Looking for changes': 'looking' };
export const NOTE_STARTS = [['Fetching ', 'fetching'], ['Sending ', 'sending']];

// The engine's reasons for a path that is not synced. The two about capitals name the other entry in
// parentheses, which the page's words leave out.
export const REASONS = {
  "This name can't be used in vostal.": 'r_name',
  "This name can't be used on this computer.": 'r_here',
  "This folder can't be opened.": 'r_open',
  "This file can't be read.": 'r_read',
};
export const REASON_STARTS = [
  ['A file here has the same name in other capitals', 'r_caps_file'],
  ['A folder here has the same name in other capitals', 'r_caps_dir'],
];

// Why a pass waits; "every" and "hours" carry times and are worded apart.
export const WAITS = { manual: 'wait_manual', battery: 'wait_battery', lowpower: 'wait_lowpower' };

// The not-synced list draws this many entries at most, also for a report of thousands.
const MAX_LISTED = 200;

function stateKey(st) {
  return isObject(st) && has(STATE_KEYS, st.state) ? STATE_KEYS[st.state] : 'syncing';
}

export function doing(note) {
  const text = textOf(note);
  if (has(NOTES, text)) return t(NOTES[text]);
  for (const [start, key] of NOTE_STARTS) if (text.startsWith(start)) return t(key) + text.slice(start.length);
  return text;
}

export function reason(why) {
  const text = textOf(why);
  if (has(REASONS, text)) return t(REASONS[text]);
  for (const [start, key] of REASON_STARTS) if (text.startsWith(start)) return t(key);
  return text;
}

export function waitNote(w) {
  if (!isObject(w)) return '';
  if (w.why === 'every') return typeof w.at === 'number' ? t('next_at', { t: clock(w.at) }) : '';
  if (w.why === 'hours') return t('wait_hours', { a: hourName(w.from), b: hourName(w.to) });
  return typeof w.why === 'string' && has(WAITS, w.why) ? t(WAITS[w.why]) : '';
}

function stateNote(key, st, r) {
  const view = state.view || {};
  if (key === 'syncing') return st ? doing(st.note) : '';
  if (key === 'offline') return t('offline_note');
  if (key === 'signedout') return t('signedout_note');
  if (key === 'attention' && !isObject(st.report)) return textOf(st.note);
  if (key === 'attention' && r !== null && r.full === true) return t('full');
  if (key === 'paused' && typeof view.pause_until === 'number') return t('paused_until', { t: clock(view.pause_until) });
  if ((key === 'wait' || key === 'up') && isObject(st.wait)) return waitNote(st.wait);
  return '';
}

// The question about held removals. The app stores one answer that decides both held sides at the next
// look, so a report that holds both asks once, naming both counts and what each button does to both.
function question(r) {
  const here = countOf(r.held);
  const there = countOf(r.held_in);
  if (here > 0 && there > 0) {
    return { text: t('held_both', { a: here, b: there }), keep: t('keep_both'), remove: t('remove_both') };
  }
  if (here > 0) return { text: t('held', { n: here }), keep: t('bring_back'), remove: t('remove_vostal') };
  if (there > 0) return { text: t('held_in', { n: there }), keep: t('keep_here'), remove: t('remove_here') };
  return null;
}

// A path as text, with the blanks at the ends of its names marked, so that "a.txt " does not read as
// "a.txt". The characters stay as they are, for selecting and copying.
function pathText(path) {
  const shown = document.createElement('span');
  shown.className = 'name';
  for (const [i, part] of path.split('/').entries()) {
    if (i > 0) shown.append('/');
    const [, lead, middle, trail] = /^(\s*)(.*?)(\s*)$/su.exec(part);
    for (const [text, blank] of [[lead, true], [middle, false], [trail, true]]) {
      if (text === '') continue;
      if (!blank) {
        shown.append(text);
        continue;
      }
      const mark = document.createElement('span');
      mark.className = 'blank';
      mark.textContent = text;
      shown.append(mark);
    }
  }
  return shown;
}

function drawNotSynced(r) {
  const entries = r === null ? [] : listOf(r.odd).concat(listOf(r.problems));
  const list = $('odd');
  list.replaceChildren();
  for (const entry of entries.slice(0, MAX_LISTED)) {
    const [path, why] = listOf(entry);
    const item = document.createElement('li');
    item.append(pathText(textOf(path)));
    const line = document.createElement('span');
    line.className = 'why';
    line.textContent = reason(why);
    item.append(line);
    list.append(item);
  }
  $('odd-box').hidden = entries.length === 0;
}

export function render(st) {
  const given = isObject(st) ? st : null;
  if (given !== null && isObject(given.report) && given.report !== state.lastReport) {
    state.lastReport = given.report;
    state.askError = '';
  }
  const r = state.lastReport;
  const key = stateKey(given);
  const view = state.view || {};

  $('state-dot').className = 'pip ' + key;
  $('state-title').textContent = t(key);
  $('state-note').textContent = stateNote(key, given, r);

  const ask = r === null || key === 'signedout' ? null : question(r);
  $('ask').hidden = ask === null;
  if (ask !== null) {
    $('ask-text').textContent = ask.text;
    $('ask-keep').textContent = ask.keep;
    $('ask-remove').textContent = ask.remove;
    $('ask-err').textContent = state.askError;
    $('ask-err').hidden = state.askError === '';
  }

  $('last').textContent = r === null ? '' : t('last', { a: r.sent, b: r.fetched, c: r.same });
  drawNotSynced(r);

  const out = key === 'signedout';
  const paused = view.paused === true;
  $('pause').textContent = t(paused ? 'resume' : 'pause');
  $('pause').hidden = out;
  $('now').hidden = out;
  if (out || paused) $('pause-for').hidden = true;
  $('signin-again').hidden = !out;
  $('signout').hidden = out;
  $('update-line').hidden = !(typeof view.update === 'string' && view.update !== '');
}

// The last part of a local folder's path, whichever slash it uses.
const lastPart = (p) => p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);

export function aboutLines() {
  $('a-folder').textContent = textOf(state.view.folder);
  $('a-device').textContent = textOf(state.view.device);
  const others = listOf(state.view.others).map((p) => lastPart(textOf(p)));
  $('a-others').textContent = others.join(', ');
  $('a-others-row').hidden = others.length === 0;
}

export function pauseClicked() {
  if (state.view !== null && state.view.paused === true) {
    invoke('pause', { on: false }).then(refresh, () => {});
    return;
  }
  $('pause-for').hidden = !$('pause-for').hidden;
}

export function pauseChosen(event) {
  const target = event.target instanceof Element ? event.target.closest('[data-how]') : null;
  if (target === null || !$('pause-for').contains(target)) return;
  $('pause-for').hidden = true;
  invoke('pause', { on: true, how: target.dataset.how }).then(refresh, () => {});
}

export function answerHeld(remove) {
  const asked = state.lastReport;
  $('ask').hidden = true;
  state.lastReport = null;
  state.askError = '';
  invoke('answer', { remove }).catch((refusal) => {
    // Nothing was recorded, so the question stands again, with the app's words for why.
    if (state.lastReport === null) state.lastReport = asked;
    state.askError = refusalText(refusal);
    render(shownStatus());
  });
}

// Each showing of the status screen draws the folder lines and the status the app reported last.
drawWhenShown('s-status', () => {
  aboutLines();
  render(shownStatus());
});
