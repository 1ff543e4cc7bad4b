// The text catalog as the page holds it (the tray reads the same entries): three languages with the same
// keys, the same placeholders, plain text, and the texts that are given word for word.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, view } from './harness.mjs';

const suite = pageSuite();

// The English table, word for word, in its order.
const ENGLISH = [
  ["settings", "Settings"],
  ["back", "‹ Back"],
  ["save", "Save"],
  ["root_h", "vostal folder"],
  ["move", "Move…"],
  ["moved", "Moved. Syncing goes on from here."],
  ["m_same", "The vostal folder is there already."],
  ["m_inside", "That place is inside the vostal folder or another synced folder."],
  ["m_exists", "A folder named vostal with files in it is already there."],
  ["m_disk", "That place is on another disk. Pick a place on the same disk."],
  ["m_folder", "That folder can't be used."],
  ["m_ondemand", "Turn off Files on demand first and let syncing finish. Then move the folder."],
  ["pairs_h", "Other folders"],
  ["pairs_p", "Each one syncs with its own place in vostal, under this computer's name."],
  ["pairs_none", "None yet. Documents or Desktop, for example."],
  ["pair_add", "Add a folder…"],
  ["pair_both", "Both ways"],
  ["pair_backup", "Backup only"],
  ["pair_remove", "Stop syncing"],
  ["p_inside", "That folder is inside the vostal folder or another synced folder, or holds one."],
  ["p_taken", "Another folder already syncs with that place in vostal."],
  ["fold_h", "Folders on this computer"],
  ["fold_p", "A folder switched off stays in vostal only: its copies leave this computer, and nothing leaves vostal. Switch it on again to bring it back."],
  ["fold_none", "No folders in your vostal yet."],
  ["fold_done", "Saved. The copies leave this computer on the next look."],
  ["files_n", "{n} files"],
  ["files_1", "1 file"],
  ["bytes_n", "{n} bytes"],
  ["other_pc", "Another computer"],
  ["when_h", "When to sync"],
  ["w_now", "As soon as files change"],
  ["w_15", "Every 15 minutes"],
  ["w_60", "Every hour"],
  ["w_day", "Once a day"],
  ["w_every", "Every {n} minutes"],
  ["w_hours", "Only between certain hours"],
  ["w_manual", "Only when I press Sync now"],
  ["w_from", "From"],
  ["w_to", "to"],
  ["battery_l", "Wait while on battery or in Low Power Mode"],
  ["od_h", "Files on demand"],
  ["od_l", "Download files only when I open them"],
  ["od_p", "Files from vostal show here but take no room until you open one. To keep a file or folder on this computer, or free its room, set its pin: setfattr -n user.vostal.pin -v pinned (or unpinned) FILE."],
  ["od_off", "Turning it off brings every file to this computer first, if the disk has room."],
  ["skip_h", "Don't sync"],
  ["skip_p", "These stay where they are, on both sides. Nothing is removed."],
  ["types_l", "File types"],
  ["names_l", "Names"],
  ["max_l", "Files bigger than"],
  ["saved", "Saved."],
  ["speed_h", "Speed"],
  ["up_l", "Sending"],
  ["down_l", "Fetching"],
  ["no_limit", "No limit"],
  ["alerts_h", "Notifications"],
  ["alerts_l", "Tell me when syncing needs me or stops"],
  ["start_h", "Starting"],
  ["login_l", "Open vostal when this computer starts"],
  ["version", "Version {v}"],
  ["update_p", "A new version of vostal is ready."],
  ["update_go", "Download"],
  ["folder_h", "Where should the vostal folder be?"],
  ["folder_p", "Everything in this folder is kept the same as your vostal, both ways. Pick an empty folder, or one whose files you want in vostal."],
  ["choose", "Choose…"],
  ["continue", "Continue"],
  ["err_folder", "That folder can't be used. Pick a folder inside your home folder, not the home folder itself."],
  ["err_already", "The folder was already chosen and can't be moved in this version."],
  ["signin_h", "Connect this computer"],
  ["signin_p", "Your browser opens vostal. Say yes there, and this computer gets its own key. No password is typed here."],
  ["signin", "Sign in with the browser"],
  ["waiting", "Waiting for your yes in the browser…"],
  // Not in the text table the page was first written to: the address of a sign-in whose browser did not open.
  ["signin_where", "No browser opened? Open this address in one:"],
  ["signin_not_opened", "The browser could not be opened. Open this address in one:"],
  ["first_h", "Ready to start"],
  ["first_wait", "Looking at both sides…"],
  ["c_send", "To send to vostal"],
  ["c_fetch", "To fetch from vostal"],
  ["c_same", "Already the same"],
  ["c_both", "Different on both sides (both copies are kept)"],
  ["first_note", "Nothing is deleted on the first run."],
  ["start", "Start syncing"],
  ["up", "Up to date"],
  ["syncing", "Syncing…"],
  ["paused", "Paused"],
  ["offline", "No connection"],
  ["attention", "Needs your attention"],
  ["signedout", "Signed out"],
  ["wait", "Waiting"],
  ["offline_note", "Trying again soon."],
  ["signedout_note", "Sign in again to go on."],
  ["looking", "Looking for changes"],
  ["fetching", "Fetching: "],
  ["sending", "Sending: "],
  ["full", "Your vostal is full. Some files were not sent."],
  ["next_at", "Next sync: {t}"],
  ["wait_hours", "Syncs between {a} and {b}"],
  ["wait_manual", "Syncs when you press Sync now"],
  ["wait_battery", "On battery. Syncs once this computer is plugged in."],
  ["wait_lowpower", "Low Power Mode is on. Syncs once it's off."],
  ["paused_until", "Until {t}"],
  ["held", "{n} files were removed from this computer. Remove them from vostal too? They would go to vostal's Trash."],
  ["bring_back", "Bring them back"],
  ["remove_vostal", "Remove from vostal"],
  ["held_in", "{n} files were removed in vostal. Remove them from this computer too? They would go to this computer's trash."],
  ["keep_here", "Keep them"],
  ["remove_here", "Remove here"],
  ["held_both", "{a} files were removed from this computer and {b} files were removed in vostal. Remove each on the other side too? Those removed here would go to vostal's Trash, and those removed in vostal to this computer's trash."],
  ["keep_both", "Bring them all back"],
  ["remove_both", "Remove on both sides"],
  ["last", "Last look: sent {a}, fetched {b}, in sync {c}"],
  ["odd_h", "Not synced"],
  ["open", "Open folder"],
  ["pause", "Pause"],
  ["resume", "Resume"],
  ["now", "Sync now"],
  ["pause_hour", "For 1 hour"],
  ["pause_tomorrow", "Until tomorrow morning"],
  ["pause_always", "Until I resume"],
  ["signout", "Sign out on this computer"],
  ["a_folder", "Folder"],
  ["a_device", "This computer"],
  ["a_others", "Also synced"],
  ["r_name", "This name can't be used in vostal."],
  ["r_here", "This name can't be used on this computer."],
  ["r_open", "This folder can't be opened."],
  ["r_read", "This file can't be read."],
  ["r_caps_file", "A file here has the same name in other capitals. This computer can't hold both."],
  ["r_caps_dir", "A folder here has the same name in other capitals. This computer can't hold both."],
  // The tray's and the notifications' own words, in the same catalog.
  ["tray_open", "Open vostal folder"],
  ["web", "Open vostal on the web"],
  ["tray_settings", "Settings…"],
  ["quit", "Quit vostal"],
  ["update", "A new version is ready…"],
  ["starting", "Starting"],
  ["a_out", "This computer is signed out of vostal. Sign in again."],
  ["a_held", "Files were removed. vostal is waiting for your answer."],
  ["a_stop", "Syncing has stopped. Open vostal to see why."],
  ["a_files", "Some files can't be synced. Open vostal to see which."],
];

// Korean and Spanish rows that are given word for word.
const GIVEN = {
  back: ['‹ 뒤로', '‹ Volver'],
  root_h: ['vostal 폴더', 'Carpeta vostal'],
  version: ['버전 {v}', 'Versión {v}'],
  files_n: ['파일 {n}개', '{n} archivos'],
  w_every: ['{n}분마다', 'Cada {n} minutos'],
  wait_hours: ['{a}부터 {b}까지 동기화합니다', 'Sincroniza entre las {a} y las {b}'],
  paused_until: ['{t}까지', 'Hasta {t}'],
  held: ['이 컴퓨터에서 파일 {n}개가 삭제되었습니다. vostal에서도 삭제할까요? vostal 휴지통으로 이동합니다.',
    'Se quitaron {n} archivos de este ordenador. ¿Quitarlos también de vostal? Irían a la Papelera de vostal.'],
  last: ['마지막 확인: 보냄 {a}, 가져옴 {b}, 동기화됨 {c}', 'Última revisión: enviados {a}, traídos {b}, al día {c}'],
  fetching: ['가져오는 중: ', 'Trayendo: '],
  full: ['vostal가 가득 찼습니다. 일부 파일을 보내지 못했습니다.', 'Tu vostal está lleno. Algunos archivos no se enviaron.'],
  login_l: ['컴퓨터를 켜면 vostal 열기', 'Abrir vostal al encender este ordenador'],
  // Keys whose English is a tray text take the tray's Korean and Spanish.
  up: ['최신 상태', 'Al día'],
  syncing: ['동기화 중…', 'Sincronizando…'],
  paused: ['일시 중지됨', 'En pausa'],
  offline: ['연결 없음', 'Sin conexión'],
  attention: ['확인이 필요합니다', 'Necesita tu atención'],
  signedout: ['로그아웃됨', 'Sesión cerrada'],
  wait: ['대기 중', 'En espera'],
  now: ['지금 동기화', 'Sincronizar ahora'],
  pause: ['일시 중지', 'Pausar'],
  resume: ['다시 시작', 'Reanudar'],
  pause_hour: ['1시간 동안', 'Durante 1 hora'],
  pause_tomorrow: ['내일 아침까지', 'Hasta mañana por la mañana'],
  pause_always: ['다시 시작할 때까지', 'Hasta que la reanude'],
  // The status screen's words for the app's own notes.
  looking: ['변경 사항을 찾는 중', 'Buscando cambios'],
};

const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();

async function table() {
  const run = await suite.open({ answers: { view: view() } });
  const W = await run.page.evaluate(() => window.__vostalFake.helpers().W);
  await suite.done(run);
  return W;
}

test('three languages, the same keys in the same order, the English word for word', async () => {
  const W = await table();
  assert.deepEqual(Object.keys(W), ['en', 'ko', 'es']);
  assert.deepEqual(Object.entries(W.en), ENGLISH);
  assert.deepEqual(Object.keys(W.ko), Object.keys(W.en));
  assert.deepEqual(Object.keys(W.es), Object.keys(W.en));
  for (const key of Object.keys(W.en)) assert.match(key, /^[a-z][a-z0-9_]*$/);
});

test('the given Korean and Spanish rows, word for word', async () => {
  const W = await table();
  for (const [key, [ko, es]] of Object.entries(GIVEN)) {
    assert.equal(W.ko[key], ko, `ko ${key}`);
    assert.equal(W.es[key], es, `es ${key}`);
  }
});

test('every text: plain, non-empty, the same placeholders, vostal where the English has it', async () => {
  const W = await table();
  for (const lang of ['en', 'ko', 'es']) {
    for (const [key, text] of Object.entries(W[lang])) {
      const where = `${lang} ${key}: ${JSON.stringify(text)}`;
      assert.equal(typeof text, 'string', where);
      assert.notEqual(text.trim(), '', where);
      assert.doesNotMatch(text, /[<>&]/, where);
      assert.doesNotMatch(text, /\.\.\.|[’‘]/, where);
      assert.deepEqual(placeholders(text), placeholders(W.en[key]), where);
      // A brace that is no placeholder would show as it is.
      assert.doesNotMatch(text.replace(/\{[A-Za-z0-9_]+\}/g, ''), /[{}]/, where);
      if (/vostal/.test(W.en[key])) assert.match(text, /vostal/, where);
    }
  }
  // Spanish speaks to "tú" and says "ordenador", never "computadora" or "equipo".
  for (const text of Object.values(W.es)) assert.doesNotMatch(text, /\b(usted|computadora|equipo)\b/i, text);
});

// Words of the Korean and Spanish tables that must not come back: a heading that said "starting up now"
// where it means "at start-up", and a power-saving term that no Linux desktop uses. The desktop calls it
// power saver: GNOME's "전기 절약" and "ahorro de energía".
test('at start-up, and the desktop\'s word for power saving', async () => {
  const W = await table();
  const cases = [
    ['ko', 'start_h', '시작할 때', /중/],
    ['es', 'start_h', 'Al iniciar', /Iniciando/],
    ['ko', 'battery_l', /전기 절약 모드/, /저전력/],
    ['ko', 'wait_lowpower', /전기 절약 모드/, /저전력/],
    ['es', 'battery_l', /ahorro de energía/, /bajo consumo/],
    ['es', 'wait_lowpower', /ahorro de energía/, /bajo consumo/],
  ];
  for (const [lang, key, wanted, gone] of cases) {
    const text = W[lang][key];
    if (typeof wanted === 'string') assert.equal(text, wanted, `${lang} ${key}`);
    else assert.match(text, wanted, `${lang} ${key}`);
    assert.doesNotMatch(text, gone, `${lang} ${key}`);
  }
});

test('Korean lines break between words, never inside one', async () => {
  const run = await suite.open({ answers: { view: view({ lang: 'ko' }) } });
  const split = await run.page.evaluate(() => {
    const h = window.__vostalFake.helpers();
    const found = [];
    let words = 0;
    for (const id of ['s-folder', 's-signin', 's-first', 's-status', 's-settings']) {
      h.show(id);
      for (const el of document.querySelectorAll('[hidden]')) el.hidden = false;
      // The held question holds the longest Korean sentences of the status screen.
      for (const [key, at] of [['held', 'ask-text'], ['held_in', 'last']]) document.getElementById(at).textContent = h.t(key, { n: 3 });
      const walker = document.createTreeWalker(document.getElementById(id), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const width = node.parentElement.getBoundingClientRect().width;
        for (const m of node.data.matchAll(/\S+/g)) {
          if (!/[\uac00-\ud7a3]/.test(m[0])) continue;
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          words += 1;
          // A word wider than its whole line has to break somewhere.
          if (tops.size > 1 && range.getBoundingClientRect().width < width) found.push(`${id}: ${m[0]}`);
        }
      }
    }
    return { found, words };
  });
  assert.ok(split.words > 100, `only ${split.words} Korean words were looked at`);
  assert.deepEqual(split.found, []);
});

for (const lang of ['ko', 'es']) {
  test(`no screen shows a raw key in ${lang}`, async () => {
    const run = await suite.open({ answers: { view: view({ lang }) } });
    const W = await run.page.evaluate(() => window.__vostalFake.helpers().W);
    for (const screen of ['s-folder', 's-signin', 's-first', 's-status', 's-settings']) {
      const seen = await run.page.evaluate((id) => {
        const h = window.__vostalFake.helpers();
        h.show(id);
        for (const el of document.querySelectorAll('[hidden]')) el.hidden = false;
        return {
          fixed: [...document.querySelectorAll(`#${id} [data-t]`)].map((el) => [el.dataset.t, el.textContent]),
          shown: document.getElementById(id).innerText,
        };
      }, screen);
      assert.ok(seen.fixed.length > 0, screen);
      for (const [key, text] of seen.fixed) {
        assert.ok(Object.hasOwn(W.en, key), `${screen}: ${key} is no key of the table`);
        assert.equal(text, W[lang][key], `${screen}: ${key}`);
        assert.doesNotMatch(W.en[key], /\{/, `${screen}: ${key} holds a placeholder but stands in data-t`);
      }
      for (const key of Object.keys(W.en)) {
        if (key.includes('_')) assert.ok(!seen.shown.includes(key), `${screen} shows ${key}`);
      }
    }
  });
}
