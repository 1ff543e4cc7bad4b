// The set-up screens: where the vostal folder goes, signing in, and the first plan.
import { drawWhenShown, refresh, show } from './frame.js';
import { $, has, invoke, refusalText, state } from './shared.js';
import { t } from './texts.js';

const SETUP_ERRORS = { already: 'err_already', folder: 'err_folder' };

export function chooseFolder() {
  invoke('choose_folder').then(
    (path) => {
      if (typeof path === 'string' && path !== '') $('folder').value = path;
    },
    () => {},
  );
}

function showFolderError(text) {
  const err = $('folder-err');
  err.textContent = text;
  err.hidden = false;
}

export function setupFolder() {
  $('folder-err').hidden = true;
  invoke('setup', { folder: $('folder').value, lang: state.lang }).then(
    () => {
      state.unusableFolder = '';
      refresh();
    },
    (reason) => {
      const value = refusalText(reason);
      showFolderError(has(SETUP_ERRORS, value) ? t(SETUP_ERRORS[value]) : value);
    },
  );
}

// The chosen folder can no longer be used (its permissions changed since): back to the folder step, with
// the folder in the field and the step's own error, where the user picks another or tries it again.
function backToFolderStep(folder) {
  state.unusableFolder = folder;
  $('folder').value = folder;
  showFolderError(t('err_folder'));
  show('s-folder');
}

// A sign-in waits for the browser, which may never come up. Once the app says it has waited a
// while, its button may be pressed again: the app then ends the first sign-in's wait, whose
// refusal is no news to show.
export async function signIn(button, wait, err) {
  const turn = ++state.signInTurn;
  state.signInButton = button;
  button.disabled = true;
  if (wait) wait.hidden = false;
  if (err) err.hidden = true;
  $('signin-where').hidden = true;
  let refused = null;
  try {
    await invoke('sign_in');
  } catch (reason) {
    refused = reason;
  }
  if (turn !== state.signInTurn) return;
  state.signInButton = null;
  if (refused !== null && err) {
    err.textContent = refusalText(refused);
    err.hidden = false;
  }
  button.disabled = false;
  if (wait) wait.hidden = true;
  $('signin-where').hidden = true;
  refresh();
}

export async function firstPlan() {
  const folder = state.view.folder;
  if (state.planFor === folder) return;
  state.planFor = folder;
  $('first-wait').hidden = false;
  for (const id of ['first-counts', 'first-note', 'first-go', 'first-err']) $(id).hidden = true;
  try {
    const plan = await invoke('first_plan');
    $('c-send').textContent = String(plan.send);
    $('c-fetch').textContent = String(plan.fetch);
    $('c-same').textContent = String(plan.same);
    $('c-both').textContent = String(plan.both);
    $('c-both-row').hidden = plan.both === 0;
    for (const id of ['first-counts', 'first-note', 'first-go']) $(id).hidden = false;
  } catch (reason) {
    state.planFor = '';
    const value = refusalText(reason);
    if (value === 'folder') {
      backToFolderStep(folder);
    } else {
      const err = $('first-err');
      err.textContent = value;
      err.hidden = false;
    }
  }
  $('first-wait').hidden = true;
}

// The first look is asked for each time its screen is shown; it asks the app only for a new folder.
drawWhenShown('s-first', firstPlan);

export function startSyncing() {
  invoke('start').then(refresh, () => {});
}
