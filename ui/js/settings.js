// The settings screen: the folders on this computer, other folder pairs, the vostal folder's place, when to
// sync, rules, speed, notifications and starting at login. Each block saves on its own.
import { bytes, files, hourName, mb, opts, speed } from './formats.js';
import { refresh, show } from './frame.js';
import { $, countOf, has, invoke, isObject, listOf, refusalText, state, textOf } from './shared.js';
import { W, t } from './texts.js';

const LIMITS = [0, 100, 500, 1000, 2000, 5000, 10000];
const SIZES = [0, 100, 500, 1000, 2000, 4000, 10000];
const WHEN_CHOICES = ['now', 'every:15', 'every:60', 'every:1440', 'hours', 'manual'];
const EVERY_KEYS = { 15: 'w_15', 60: 'w_60', 1440: 'w_day' };
const HOURS = Array.from({ length: 24 }, (_, h) => h);
const PAIR_ERRORS = { folder: 'err_folder', inside: 'p_inside', taken: 'p_taken', there: 'r_name' };

// A switch or select whose change is sent without waiting. When the app refuses a change, the control
// goes back to what the app last took, unless a later change of it went out since: that one carries
// the whole value and decides.
function follower(write) {
  let taken = null;
  let sent = 0;
  let floor = 0;
  return {
    reset(value) {
      taken = value;
      floor = sent;
    },
    send(command, args, value, answered) {
      const mine = ++sent;
      invoke(command, args).then(
        (answer) => {
          if (mine <= floor) return;
          taken = answered ? answered(answer) : value;
          if (answered && mine === sent) write(taken);
        },
        () => {
          if (mine > floor && mine === sent) write(taken);
        },
      );
    },
  };
}

const check = (id) => (on) => {
  $(id).checked = on;
};
export const battery = follower(check('battery'));
export const onDemand = follower(check('ondemand'));
export const alerts = follower(check('alerts'));
export const login = follower(check('login'));
const limits = follower((lim) => {
  $('lim-up').value = String(lim.up);
  $('lim-down').value = String(lim.down);
});
const schedule = follower((w) => {
  state.settings.when = w;
  $('when').value = whenChoice(w);
  $('when-from').value = String(w.from);
  $('when-to').value = String(w.to);
  $('when-hours').hidden = w.mode !== 'hours';
});

// A number select: the fixed choices, and the current value among them in its place when it is not one.
function numberChoices(select, list, value, label) {
  const all = !Number.isFinite(value) || list.includes(value) ? list : [...list, value].sort((a, b) => a - b);
  opts(select, all, label, value);
}

const within = (path, base) => path === base || path.startsWith(base + '/');

function folderNote(folder, path, computers) {
  const parts = [];
  if (computers.includes(path)) parts.push(t('other_pc'));
  const count = countOf(folder.files);
  if (count !== 0) parts.push(bytes(folder.size) + ' · ' + files(count));
  return parts.join(' · ');
}

const folderBoxes = () => [...$('folders').querySelectorAll('input[type="checkbox"]')];

// A sub box under a top box that is off is off too, and cannot be switched.
function boxRules(boxes) {
  const tops = new Map(boxes.filter((b) => !b.dataset.f.includes('/')).map((b) => [b.dataset.f, b]));
  for (const box of boxes) {
    const path = box.dataset.f;
    const parent = path.includes('/') ? tops.get(path.slice(0, path.indexOf('/'))) : undefined;
    if (parent !== undefined && !parent.checked) {
      box.disabled = true;
      box.checked = false;
    } else {
      box.disabled = false;
    }
  }
}

function drawFolders() {
  const folders = listOf(state.settings.folders).filter(isObject);
  const skip = listOf(state.settings.skip).filter((s) => typeof s === 'string');
  const computers = listOf(state.settings.computers);
  const list = $('folders');
  list.replaceChildren();
  state.drawnFolders = [];
  for (const folder of folders) {
    const path = textOf(folder.path);
    const parts = path.split('/');
    const item = document.createElement('li');
    if (parts.length > 1) item.className = 'sub';
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.dataset.f = path;
    box.checked = !skip.some((s) => within(path, s));
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = parts.length > 1 ? parts[parts.length - 1] : path;
    const note = document.createElement('span');
    note.className = 'size';
    note.textContent = folderNote(folder, path, computers);
    label.append(box, name, note);
    item.append(label);
    list.append(item);
    state.drawnFolders.push(path);
  }
  boxRules(folderBoxes());
  $('fold-none').hidden = folders.length > 0;
  $('fold-save').hidden = folders.length === 0;
  $('fold-save').disabled = true;
  $('fold-done').hidden = true;
}

export function folderChanged(event) {
  const box = event.target;
  if (!(box instanceof HTMLInputElement) || box.dataset.f === undefined) return;
  const boxes = folderBoxes();
  const top = box.dataset.f;
  if (box.checked && !top.includes('/')) {
    for (const b of boxes) if (b.dataset.f.startsWith(top + '/')) b.checked = true;
  }
  boxRules(boxes);
  $('fold-save').disabled = false;
  $('fold-done').hidden = true;
}

export function saveFolders() {
  const off = folderBoxes().filter((b) => !b.checked && !b.disabled).map((b) => b.dataset.f);
  // Skip entries without a row of their own (a removed pair's place among them) go out again as they are.
  const carried = listOf(state.settings.skip).filter((s) => typeof s === 'string' && !state.drawnFolders.includes(s));
  const skip = [...new Set([...off, ...carried])];
  invoke('set_folders', { skip }).then(() => {
    $('fold-save').disabled = true;
    $('fold-done').hidden = false;
  }, () => {});
}

function drawPairs() {
  const pairs = listOf(state.settings.pairs).filter(isObject);
  const list = $('pairs');
  list.replaceChildren();
  for (const pair of pairs) {
    const id = textOf(pair.id);
    const local = textOf(pair.local);
    const item = document.createElement('li');
    const where = document.createElement('div');
    where.className = 'where';
    where.textContent = local;
    const there = document.createElement('div');
    there.className = 'there';
    there.textContent = 'vostal › ' + textOf(pair.there).split('/').join(' › ');
    const row = document.createElement('div');
    row.className = 'row';
    const mode = document.createElement('select');
    mode.add(new Option(t('pair_both'), 'both'));
    mode.add(new Option(t('pair_backup'), 'backup'));
    mode.value = pair.backup === true ? 'backup' : 'both';
    mode.setAttribute('aria-label', local);
    const kept = follower((backup) => {
      mode.value = backup ? 'backup' : 'both';
    });
    kept.reset(pair.backup === true);
    mode.addEventListener('change', () => {
      const backup = mode.value === 'backup';
      kept.send('set_folder_mode', { id, backup }, backup);
    });
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'link';
    remove.textContent = t('pair_remove');
    remove.addEventListener('click', () => removePair(id));
    row.append(mode, remove);
    item.append(where, there, row);
    list.append(item);
  }
  list.hidden = pairs.length === 0;
  $('pairs-none').hidden = pairs.length > 0;
}

async function settingsAgain() {
  const answer = await invoke('settings');
  if (isObject(answer)) state.settings = answer;
  drawPairs();
}

async function removePair(id) {
  try {
    await invoke('remove_folder', { id });
    await settingsAgain();
  } catch (_) {
    // The pairs stay as drawn.
  }
}

export async function addPair() {
  const err = $('pair-err');
  err.hidden = true;
  let local;
  try {
    local = await invoke('choose_folder');
  } catch (_) {
    return;
  }
  if (typeof local !== 'string' || local === '') return;
  try {
    const there = await invoke('suggest_there', { local });
    await invoke('add_folder', { local, there: textOf(there), backup: false });
    await settingsAgain();
  } catch (refusal) {
    const word = refusalText(refusal);
    err.textContent = has(PAIR_ERRORS, word) ? t(PAIR_ERRORS[word]) : word;
    err.hidden = false;
  }
}

function showRoot(path) {
  $('root').textContent = path;
  $('root').title = path;
}

export async function moveRoot() {
  const msg = $('root-msg');
  msg.hidden = true;
  let moved;
  try {
    moved = await invoke('move_folder');
  } catch (refusal) {
    const word = refusalText(refusal);
    msg.className = 'err';
    msg.textContent = has(W.en, 'm_' + word) ? t('m_' + word) : word;
    msg.hidden = false;
    return;
  }
  if (typeof moved !== 'string') return;
  if (state.settings !== null) state.settings.root = moved;
  showRoot(moved);
  msg.className = 'quiet';
  msg.textContent = t('moved');
  msg.hidden = false;
}

const whenChoice = (w) => (w.mode === 'every' ? 'every:' + w.every : textOf(w.mode));

function whenLabel(choice) {
  if (!choice.startsWith('every:')) return t('w_' + choice);
  const n = choice.slice('every:'.length);
  return has(EVERY_KEYS, n) ? t(EVERY_KEYS[n]) : t('w_every', { n });
}

function fillWhen(w) {
  const current = whenChoice(w);
  const choices = WHEN_CHOICES.includes(current) ? WHEN_CHOICES : [...WHEN_CHOICES.slice(0, 4), current, ...WHEN_CHOICES.slice(4)];
  opts($('when'), choices, whenLabel, current);
  opts($('when-from'), HOURS, hourName, w.from);
  opts($('when-to'), HOURS, hourName, w.to);
  $('when-hours').hidden = w.mode !== 'hours';
}

const hourOf = (select, kept) => (select.selectedIndex < 0 ? kept : Number(select.value));

export function saveWhen() {
  const chosen = $('when').value;
  const every = chosen.startsWith('every:');
  const kept = state.settings.when;
  const w = {
    mode: every ? 'every' : chosen,
    every: every ? Number(chosen.slice('every:'.length)) : kept.every,
    from: hourOf($('when-from'), kept.from),
    to: hourOf($('when-to'), kept.to),
  };
  state.settings.when = w;
  $('when-hours').hidden = w.mode !== 'hours';
  schedule.send('set_when', { mode: w.mode, every: w.every, from: w.from, to: w.to }, w);
}

export function saveLimits() {
  const lim = { up: Number($('lim-up').value), down: Number($('lim-down').value) };
  limits.send('set_limits', { up: lim.up, down: lim.down }, lim);
}

function fillRules(rules) {
  $('r-types').value = listOf(rules.types).join(', ');
  $('r-names').value = listOf(rules.names).join(', ');
}

export function rulesEdited() {
  $('r-save').disabled = false;
  $('r-done').hidden = true;
}

export async function saveRules() {
  let answer;
  try {
    answer = await invoke('set_rules', {
      types: $('r-types').value,
      names: $('r-names').value,
      maxMb: Number($('r-max').value),
    });
  } catch (_) {
    return;
  }
  if (isObject(answer)) {
    state.settings.rules = answer;
    fillRules(answer);
  }
  $('r-save').disabled = true;
  $('r-done').hidden = false;
}

function fillSettings() {
  drawFolders();
  numberChoices($('lim-up'), LIMITS, state.settings.up_kbps, speed);
  numberChoices($('lim-down'), LIMITS, state.settings.down_kbps, speed);
  limits.reset({ up: state.settings.up_kbps, down: state.settings.down_kbps });
  showRoot(textOf(state.settings.root));
  $('root-msg').hidden = true;
  drawPairs();
  if (!isObject(state.settings.when)) state.settings.when = {};
  fillWhen(state.settings.when);
  schedule.reset({ ...state.settings.when });
  $('battery').checked = state.settings.battery === true;
  battery.reset(state.settings.battery === true);
  $('od-box').hidden = state.settings.on_demand !== true && state.settings.on_demand !== false;
  $('ondemand').checked = state.settings.on_demand === true;
  onDemand.reset(state.settings.on_demand === true);
  const rules = isObject(state.settings.rules) ? state.settings.rules : {};
  fillRules(rules);
  numberChoices($('r-max'), SIZES, rules.max_mb, mb);
  $('r-save').disabled = true;
  $('r-done').hidden = true;
  $('alerts').checked = state.settings.alerts === true;
  alerts.reset(state.settings.alerts === true);
  $('login').checked = state.settings.login === true;
  login.reset(state.settings.login === true);
  $('version').textContent = t('version', { v: textOf(state.settings.version) });
  $('update-box').hidden = !(typeof state.settings.update === 'string' && state.settings.update !== '');
}

// The blocks stay disabled until this opening's answer is in, so that nothing stale or empty is saved
// over the person's settings.
export async function openSettings() {
  state.inSettings = true;
  show('s-settings');
  const mine = ++state.opening;
  $('set-blocks').disabled = true;
  let answer;
  try {
    answer = await invoke('settings');
  } catch (_) {
    return;
  }
  if (mine !== state.opening || !isObject(answer)) return;
  state.settings = answer;
  fillSettings();
  $('set-blocks').disabled = false;
}

export function closeSettings() {
  state.inSettings = false;
  refresh();
}
