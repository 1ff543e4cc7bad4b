// The one window of vostal for the desktop. It only shows what the app says and passes on what the person asks for.
// This module starts the page: it hears the app's events and the person's clicks and hands them to the parts.
import { bytes, clock, files, hourName, mb, opts, speed } from './js/formats.js';
import { refresh, show, shownStatus } from './js/frame.js';
import {
  addPair, alerts, battery, closeSettings, folderChanged, login, moveRoot, onDemand, openSettings, rulesEdited,
  saveFolders, saveLimits, saveRules, saveWhen,
} from './js/settings.js';
import { chooseFolder, setupFolder, signIn, startSyncing } from './js/setup.js';
import {
  NOTES, NOTE_STARTS, REASONS, REASON_STARTS, STATE_KEYS, WAITS, answerHeld, doing, pauseChosen, pauseClicked, reason,
  render, waitNote,
} from './js/status.js';
import { $, exposeToTests, invoke, isObject, listen, state } from './js/shared.js';
import { W, t, words } from './js/texts.js';

// A pause or resume from the tray, or the end of a pause, reaches the page only as a status. A Paused
// status, or any other while the View says paused, may mean the pause changed: ask the View for it.
const pauseMayHaveChanged = (st) => (isObject(st) && st.state === 'Paused') || state.view.paused === true;

// Takes the pause and its end from a new View and draws again everything that follows them, on the
// status screen also while the settings screen is open in front of it.
async function lookAtPause() {
  let view;
  try {
    view = await invoke('view');
  } catch (_) {
    return;
  }
  if (!isObject(view) || state.view === null) return;
  state.view.paused = view.paused;
  state.view.pause_until = view.pause_until;
  render(shownStatus());
}

listen('status', (event) => {
  if (state.view === null || state.view.started !== true) return;
  const st = event.payload;
  if (st && st.state === 'SignedOut' && state.view.signed_in === true) {
    refresh();
    return;
  }
  state.view.status = st;
  render(st);
  if (pauseMayHaveChanged(st)) lookAtPause();
});

// Where the sign-in waits for the user's yes, for a browser of the user's own choosing. Once the app
// has heard that the browser could not be opened, the page says so instead of asking.
listen('sign_in', (event) => {
  const p = event.payload;
  if (state.signInButton === null || !isObject(p)) return;
  if (typeof p.address !== 'string' || !/^https?:\/\//.test(p.address)) return;
  const why = $('signin-where-why');
  why.dataset.t = p.open_failed === true ? 'signin_not_opened' : 'signin_where';
  why.textContent = t(why.dataset.t);
  $('signin-addr').textContent = p.address;
  $('signin-where').hidden = false;
  if (p.again === true) state.signInButton.disabled = false;
});

listen('update', (event) => {
  if (state.view === null) return;
  state.view.update = event.payload;
  render(shownStatus());
});

window.addEventListener('focus', () => {
  if (!state.inSettings) refresh();
});

document.addEventListener('click', (event) => {
  const target = event.target;
  if (target instanceof Element && target.closest('[data-go="download"]')) invoke('open_download').catch(() => {});
});

$('choose').addEventListener('click', chooseFolder);
$('folder-go').addEventListener('click', setupFolder);
$('signin').addEventListener('click', () => signIn($('signin'), $('signin-wait'), $('signin-err')));
$('first-go').addEventListener('click', startSyncing);
$('open').addEventListener('click', () => invoke('open_folder').catch(() => {}));
$('now').addEventListener('click', () => invoke('sync_now').catch(() => {}));
$('pause').addEventListener('click', pauseClicked);
$('pause-for').addEventListener('click', pauseChosen);
$('ask-keep').addEventListener('click', () => answerHeld(false));
$('ask-remove').addEventListener('click', () => answerHeld(true));
$('signout').addEventListener('click', () => invoke('sign_out').then(refresh, () => {}));
$('signin-again').addEventListener('click', () => signIn($('signin-again'), null, null));
$('to-settings').addEventListener('click', openSettings);

$('set-back').addEventListener('click', closeSettings);
$('root-move').addEventListener('click', moveRoot);
$('pair-add').addEventListener('click', addPair);
$('folders').addEventListener('change', folderChanged);
$('fold-save').addEventListener('click', saveFolders);
for (const id of ['when', 'when-from', 'when-to']) $(id).addEventListener('change', saveWhen);
$('battery').addEventListener('change', () => battery.send('set_battery', { on: $('battery').checked }, $('battery').checked));
$('ondemand').addEventListener('change', () => onDemand.send('set_on_demand', { on: $('ondemand').checked }, $('ondemand').checked));
$('alerts').addEventListener('change', () => alerts.send('set_alerts', { on: $('alerts').checked }, $('alerts').checked));
$('login').addEventListener('change', () => login.send('set_login', { on: $('login').checked }, null, (on) => on === true));
$('r-types').addEventListener('input', rulesEdited);
$('r-names').addEventListener('input', rulesEdited);
$('r-max').addEventListener('change', rulesEdited);
$('r-save').addEventListener('click', saveRules);
$('lim-up').addEventListener('change', saveLimits);
$('lim-down').addEventListener('change', saveLimits);

// A test bridge may ask for the page's helpers; the app's own bridge has no such function.
if (exposeToTests !== null) {
  exposeToTests({
    W,
    t,
    words,
    show,
    refresh,
    speed,
    mb,
    bytes,
    clock,
    hourName,
    files,
    opts,
    doing,
    reason,
    waitNote,
    render,
    recognised: { STATE_KEYS, NOTES, NOTE_STARTS, REASONS, REASON_STARTS, WAITS },
    state: () => ({
      lang: state.lang,
      inSettings: state.inSettings,
      planFor: state.planFor,
      hasView: state.view !== null,
      lastReport: state.lastReport,
      S: state.settings,
    }),
  });
}

refresh();
