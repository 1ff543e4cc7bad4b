// The status screen: what each status draws, the held-removal question, the last look, the not-synced list,
// the about lines and every action with the look at the app that follows it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { deferred, pageSuite, refuse, report, status, view } from './harness.mjs';

const suite = pageSuite();

// The page's clock stands still at 10:00 UTC on a Wednesday.
const NOW = new Date('2026-06-10T10:00:00Z');
const at = (iso) => Math.floor(new Date(iso).getTime() / 1000);

// What the screen shows, read in one go.
async function drawn(run) {
  return run.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      pip: $('state-dot').className,
      title: $('state-title').textContent,
      note: $('state-note').textContent,
      ask: shown('ask') ? [$('ask-text').textContent, $('ask-keep').textContent, $('ask-remove').textContent] : null,
      askErr: shown('ask') && shown('ask-err') ? $('ask-err').textContent : null,
      last: $('last').textContent,
      list: shown('odd-box') ? [...$('odd').children].map((li) => [li.firstChild.textContent, li.querySelector('.why').textContent]) : null,
      buttons: ['open', 'pause', 'now', 'pause-for', 'to-settings', 'signout', 'signin-again', 'update-line'].filter(shown),
      pause: $('pause').textContent,
    };
  });
}

const RUNNING = ['open', 'pause', 'now', 'to-settings', 'signout'];
const SIGNED_OUT = ['open', 'to-settings', 'signin-again'];

describe('render', () => {
  const cases = [
    { name: 'Syncing, looking for changes', st: status('Syncing', { note: 'Looking for changes' }), pip: 'syncing', title: 'Syncing…', note: 'Looking for changes' },
    { name: 'Syncing, fetching a file', st: status('Syncing', { note: 'Fetching Photos/a.jpg' }), pip: 'syncing', title: 'Syncing…', note: 'Fetching: Photos/a.jpg' },
    { name: 'Syncing, sending a pair\'s file', st: status('Syncing', { note: 'Sending Desk/Work/b c.txt' }), pip: 'syncing', title: 'Syncing…', note: 'Sending: Desk/Work/b c.txt' },
    { name: 'Syncing, another progress line', st: status('Syncing', { note: 'Keeping both: a.txt' }), pip: 'syncing', title: 'Syncing…', note: 'Keeping both: a.txt' },
    { name: 'Syncing, a word without its path', st: status('Syncing', { note: 'Fetching' }), pip: 'syncing', title: 'Syncing…', note: 'Fetching' },
    { name: 'no status yet', st: null, pip: 'syncing', title: 'Syncing…', note: '' },
    { name: 'a state name outside the seven', st: status('Exploding', { note: 'Sending x' }), pip: 'syncing', title: 'Syncing…', note: 'Sending: x' },
    { name: 'UpToDate', st: status('UpToDate', { note: 'Up to date' }), pip: 'up', title: 'Up to date', note: '' },
    { name: 'UpToDate with its next time', st: status('UpToDate', { wait: { why: 'every', at: at('2026-06-10T15:30:00Z'), from: 1, to: 6 } }), pip: 'up', title: 'Up to date', note: 'Next sync: 3:30 PM' },
    { name: 'Offline says its own words', st: status('Offline', { note: 'No connection to vostal (timeout).' }), pip: 'offline', title: 'No connection', note: 'Trying again soon.' },
    { name: 'Paused with an end', v: { paused: true, pause_until: at('2026-06-11T06:00:00Z') }, st: status('Paused', { note: 'Paused' }), pip: 'paused', title: 'Paused', note: 'Until Thu 6:00 AM', buttons: ['open', 'pause', 'now', 'to-settings', 'signout'], pause: 'Resume' },
    { name: 'Paused without an end', v: { paused: true }, st: status('Paused'), pip: 'paused', title: 'Paused', note: '', pause: 'Resume' },
    { name: 'SignedOut, without a sign-in', v: { signed_in: false }, st: status('Syncing', { note: 'Sending a' }), pip: 'signedout', title: 'Signed out', note: 'Sign in again to go on.', buttons: SIGNED_OUT },
    { name: 'Attention without a report', st: status('Attention', { note: 'vostal sync is already running for this folder.' }), pip: 'attention', title: 'Needs your attention', note: 'vostal sync is already running for this folder.' },
    { name: 'Attention, drive full', st: status('Attention', { note: 'ignored', report: report({ full: true, sent: 2 }) }), pip: 'attention', title: 'Needs your attention', note: 'Your vostal is full. Some files were not sent.', last: 'Last look: sent 2, fetched 0, in sync 0' },
    { name: 'Attention with files not synced', st: status('Attention', { note: 'ignored', report: report({ odd: [['a:b', "This name can't be used on this computer."]] }) }), pip: 'attention', title: 'Needs your attention', note: '', last: 'Last look: sent 0, fetched 0, in sync 0', list: [['a:b', "This name can't be used on this computer."]] },
    { name: 'Waiting for the next time', st: status('Waiting', { wait: { why: 'every', at: at('2026-06-12T08:05:00Z'), from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: 'Next sync: Fri 8:05 AM' },
    { name: 'Waiting, every without a time', st: status('Waiting', { wait: { why: 'every', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: '' },
    { name: 'Waiting for the hours', st: status('Waiting', { wait: { why: 'hours', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: 'Syncs between 1 AM and 6 AM' },
    { name: 'Waiting for Sync now', st: status('Waiting', { wait: { why: 'manual', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: 'Syncs when you press Sync now' },
    { name: 'Waiting on battery', st: status('Waiting', { wait: { why: 'battery', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: 'On battery. Syncs once this computer is plugged in.' },
    { name: 'Waiting in low power', st: status('Waiting', { wait: { why: 'lowpower', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: "Low Power Mode is on. Syncs once it's off." },
    { name: 'Waiting for an unknown reason', st: status('Waiting', { note: 'Waiting', wait: { why: 'toString', at: null, from: 1, to: 6 } }), pip: 'wait', title: 'Waiting', note: '' },
    { name: 'Waiting without a wait', st: status('Waiting', { note: 'Waiting' }), pip: 'wait', title: 'Waiting', note: '' },
  ];

  test('every state, its pip, title, note and buttons', async () => {
    const run = await suite.open({ now: NOW, answers: {} });
    for (const c of cases) {
      run.answers.view = view({ status: c.st, ...c.v });
      await run.load();
      const got = await drawn(run);
      assert.equal(await run.screen(), 's-status', c.name);
      assert.deepEqual(
        [got.pip, got.title, got.note, got.buttons, got.pause, got.last, got.list],
        ['pip ' + c.pip, c.title, c.note, c.buttons || RUNNING, c.pause || 'Pause', c.last || '', c.list || null],
        c.name,
      );
    }
  });

  test('the app\'s notes and reasons in Spanish and Korean; other notes as they came', async () => {
    const cases = [
      ['es', 'Fetching Photos/a.jpg', 'Trayendo: Photos/a.jpg'],
      ['es', 'Looking for changes', 'Buscando cambios'],
      ['es', 'Sending a b', 'Enviando: a b'],
      ['es', 'Keeping both: x (1).txt', 'Keeping both: x (1).txt'],
      ['ko', 'Fetching Photos/a.jpg', '가져오는 중: Photos/a.jpg'],
      ['ko', 'Moving here: a → b', 'Moving here: a → b'],
    ];
    for (const lang of ['es', 'ko']) {
      const run = await suite.open({ answers: { view: view({ lang, status: status('Syncing') }) } });
      for (const [, note, shown] of cases.filter((c) => c[0] === lang)) {
        await run.emit('status', status('Syncing', { note }));
        assert.equal(await run.text('#state-note'), shown, `${lang} ${note}`);
      }
      await suite.done(run);
    }
  });
});

describe('the not-synced list', () => {
  const REASONS = [
    ["This name can't be used in vostal.", 'r_name'],
    ["This name can't be used on this computer.", 'r_here'],
    ["This folder can't be opened.", 'r_open'],
    ["This file can't be read.", 'r_read'],
    ["A file here has the same name in other capitals (Notes/A.txt). This computer can't hold both.", 'r_caps_file'],
    ["A folder here has the same name in other capitals (Notes). This computer can't hold both.", 'r_caps_dir'],
    ['vostal answered 500: boom', null],
    ["this name can't be used in vostal.", null],
    ['constructor', null],
  ];

  for (const lang of ['en', 'es']) {
    test(`reasons in ${lang}, odd entries before problems, hostile names as text`, async () => {
      const hostile = ['<img src=x id=boom>', '{n} $& ${a}', '__proto__'];
      const r = report({
        odd: REASONS.slice(0, 6).map(([why], i) => [`odd/${i}.txt`, why]),
        problems: [...REASONS.slice(6).map(([why], i) => [`problem/${i}.txt`, why]), ...hostile.map((p) => [p, '<b>bad</b>'])],
      });
      const run = await suite.open({ answers: { view: view({ lang, status: status('Attention', { report: r }) }) } });
      const W = (await run.page.evaluate(() => window.__vostalFake.helpers().W))[lang];
      const { list } = await drawn(run);
      assert.deepEqual(list, [
        ...REASONS.slice(0, 6).map(([, key], i) => [`odd/${i}.txt`, W[key]]),
        ...REASONS.slice(6).map(([why], i) => [`problem/${i}.txt`, why]),
        ...hostile.map((p) => [p, '<b>bad</b>']),
      ]);
      assert.equal(await run.page.locator('#boom, #odd b').count(), 0);
      // The capitals texts leave the other entry's name out.
      assert.doesNotMatch(list[4][1] + list[5][1], /Notes/);
    });
  }

  test('at most 200 entries: 150 odd paths and the first 50 problems', async () => {
    const r = report({
      odd: Array.from({ length: 150 }, (_, i) => [`odd/${i}`, "This file can't be read."]),
      problems: Array.from({ length: 100 }, (_, i) => [`problem/${i}`, 'Disk error']),
    });
    const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: r }) }) } });
    const { list } = await drawn(run);
    assert.equal(list.length, 200);
    assert.deepEqual(list[149], ['odd/149', "This file can't be read."]);
    assert.deepEqual(list[150], ['problem/0', 'Disk error']);
    assert.deepEqual(list[199], ['problem/49', 'Disk error']);
    // A following report with nothing to list hides the box and empties the list.
    await run.emit('status', status('UpToDate', { report: report({ same: 5 }) }));
    assert.equal((await drawn(run)).list, null);
    assert.equal(await run.page.locator('#odd li').count(), 0);
  });
});

describe('the last report and the question', () => {
  const QUESTIONS = [
    {
      name: 'removed here only',
      r: { held: 3 },
      ask: ["3 files were removed from this computer. Remove them from vostal too? They would go to vostal's Trash.", 'Bring them back', 'Remove from vostal'],
    },
    {
      name: 'removed in vostal only',
      r: { held_in: 2 },
      ask: ["2 files were removed in vostal. Remove them from this computer too? They would go to this computer's trash.", 'Keep them', 'Remove here'],
    },
    {
      name: 'removed on both sides: one question naming both',
      r: { held: 3, held_in: 2 },
      ask: ["3 files were removed from this computer and 2 files were removed in vostal. Remove each on the other side too? Those removed here would go to vostal's Trash, and those removed in vostal to this computer's trash.", 'Bring them all back', 'Remove on both sides'],
    },
    { name: 'nothing held', r: { sent: 1 }, ask: null },
  ];

  for (const q of QUESTIONS) {
    test(`the question, ${q.name}; each button answers once for everything asked`, async () => {
      for (const [button, remove] of [['#ask-keep', false], ['#ask-remove', true]]) {
        const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: report(q.r) }) }) } });
        assert.deepEqual((await drawn(run)).ask, q.ask);
        if (q.ask === null) {
          await suite.done(run);
          break;
        }
        await run.click(button);
        assert.deepEqual(run.calls('answer'), [{ remove }]);
        const after = await drawn(run);
        assert.equal(after.ask, null);
        assert.equal((await run.pageState()).lastReport, null);
        // Progress statuses without a report do not bring it back; they clear the last look.
        await run.emit('status', status('Syncing', { note: 'Looking for changes' }));
        const later = await drawn(run);
        assert.deepEqual([later.ask, later.last, later.list], [null, '', null]);
        assert.equal(run.count('view'), 1);
        await suite.done(run);
      }
    });
  }

  test('the same in Korean and Spanish: both counts in their places', async () => {
    for (const [lang, text] of [
      ['ko', '이 컴퓨터에서 파일 7개, vostal에서 파일 1개가 삭제되었습니다.'],
      ['es', 'Se quitaron 7 archivos de este ordenador y 1 archivos en vostal.'],
    ]) {
      const run = await suite.open({ answers: { view: view({ lang, status: status('Attention', { report: report({ held: 7, held_in: 1 }) }) }) } });
      const W = (await run.page.evaluate(() => window.__vostalFake.helpers().W))[lang];
      const { ask } = await drawn(run);
      assert.ok(ask[0].startsWith(text), ask[0]);
      assert.deepEqual(ask.slice(1), [W.keep_both, W.remove_both]);
      await suite.done(run);
    }
  });

  test('a refused answer brings the question back with the refusal under it, until the next report', async () => {
    const pending = deferred();
    const r = report({ held: 5, sent: 1 });
    const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: r }) }), answer: () => pending.promise } });
    await run.click('#ask-remove');
    assert.equal((await drawn(run)).ask, null);
    // Progress goes on while the answer is out.
    await run.emit('status', status('Syncing', { note: 'Sending a.txt' }));
    pending.refuse('The app\'s own notes could not be read or written: disk I/O error');
    await run.settle();
    const got = await drawn(run);
    assert.deepEqual(got.ask, ["5 files were removed from this computer. Remove them from vostal too? They would go to vostal's Trash.", 'Bring them back', 'Remove from vostal']);
    assert.equal(got.askErr, "The app's own notes could not be read or written: disk I/O error");
    assert.equal(got.note, 'Sending: a.txt');
    assert.equal(got.last, 'Last look: sent 1, fetched 0, in sync 0');
    assert.equal(run.count('view'), 1);

    // Asking again hides the old refusal; a success then stands.
    run.answers.answer = null;
    await run.click('#ask-keep');
    assert.deepEqual(run.calls('answer'), [{ remove: true }, { remove: false }]);
    assert.equal((await drawn(run)).ask, null);

    // A new report asks anew, without the old refusal.
    run.answers.answer = refuse('nope');
    await run.emit('status', status('Attention', { report: report({ held_in: 2 }) }));
    await run.click('#ask-keep');
    assert.equal((await drawn(run)).askErr, 'nope');
    await run.emit('status', status('Attention', { report: report({ held_in: 4 }) }));
    const fresh = await drawn(run);
    assert.match(fresh.ask[0], /^4 files/);
    assert.equal(fresh.askErr, null);
  });

  test('signed out, a report that holds removals asks nothing', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: report({ held: 4, sent: 2 }) }) }) } });
    assert.notEqual((await drawn(run)).ask, null);
    run.answers.view = view({ signed_in: false, status: status('SignedOut') });
    await run.emit('status', status('SignedOut', { note: 'This computer is signed out of vostal. Sign in again.' }));
    const got = await drawn(run);
    assert.deepEqual([got.title, got.ask, got.last, got.buttons], ['Signed out', null, 'Last look: sent 2, fetched 0, in sync 0', SIGNED_OUT]);
  });

  test('a report is kept through the statuses that carry none', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: report({ held: 2, sent: 4, fetched: 1, same: 900, odd: [['x', 'y']] }) }) }) } });
    const first = await drawn(run);
    for (const st of [status('Syncing', { note: 'Fetching a' }), status('Offline'), status('Waiting', { wait: { why: 'manual', at: null, from: 0, to: 0 } })]) {
      await run.emit('status', st);
      const now = await drawn(run);
      assert.deepEqual([now.ask, now.last, now.list], [first.ask, 'Last look: sent 4, fetched 1, in sync 900', [['x', 'y']]], st.state);
    }
  });
});

describe('names with blanks at their ends', () => {
  // Each path, and the blanks that are marked in it.
  const cases = [
    ['trailing space.txt ', [' ']],
    [' leading.txt', [' ']],
    ['  both\t', ['  ', '\t']],
    ['folder /inner  a.txt', [' ']],
    ['docs/ /x', [' ']],
    ['a\u00a0', ['\u00a0']],
    ['\u3000이름.txt', ['\u3000']],
    ['plain name.txt', []],
  ];

  test('are listed as they are, with the blanks at the ends of each name marked and seen', async () => {
    const r = report({ problems: cases.map(([p]) => [p, "This name can't be used on this computer."]) });
    const run = await suite.open({ answers: { view: view({ status: status('Attention', { report: r }) }) } });
    const items = await run.page.evaluate(() =>
      [...document.querySelectorAll('#odd li')].map((li) => ({
        name: li.querySelector('.name').textContent,
        copied: (() => {
          const range = document.createRange();
          range.selectNodeContents(li.querySelector('.name'));
          return range.toString();
        })(),
        marks: [...li.querySelectorAll('.blank')].map((m) => [m.textContent, m.getBoundingClientRect().width]),
        line: li.querySelector('.name').getBoundingClientRect().height,
      })));
    assert.equal(items.length, cases.length);
    for (const [i, [path, blanks]] of cases.entries()) {
      const got = items[i];
      assert.equal(got.name, path, JSON.stringify(path));
      assert.equal(got.copied, path, JSON.stringify(path));
      assert.deepEqual(got.marks.map(([text]) => text), blanks, JSON.stringify(path));
      for (const [text, width] of got.marks) assert.ok(width > 2, `${JSON.stringify(text)} in ${JSON.stringify(path)} is drawn ${width} px wide`);
    }
    // A run of blanks inside a name keeps its width too: "x  y" is drawn wider than "x y".
    await run.emit('status', status('Attention', { report: report({ problems: [['x  y', 'a'], ['x y', 'b']] }) }));
    const widths = await run.page.evaluate(() =>
      [...document.querySelectorAll('#odd .name')].map((name) => {
        const range = document.createRange();
        range.selectNodeContents(name);
        return range.getBoundingClientRect().width;
      }));
    assert.ok(widths[0] > widths[1], `inner blanks collapsed: ${widths}`);
  });
});

describe('the about lines', () => {
  const cases = [
    { others: [], row: false, shown: '' },
    { others: ['C:\\Users\\a\\Documents', 'D:/Work'], row: true, shown: 'Documents, Work' },
    { others: ['/home/ana/<b>Notes', 'plain', 'C:\\'], row: true, shown: '<b>Notes, plain, ' },
  ];
  test('folder, the other folders by their last part, and this computer', async () => {
    for (const c of cases) {
      const run = await suite.open({ answers: { view: view({ folder: '/home/ana/vostal', device: 'ana <laptop>', others: c.others, status: status('UpToDate') }) } });
      assert.equal(await run.text('#a-folder'), '/home/ana/vostal');
      assert.equal(await run.text('#a-device'), 'ana <laptop>');
      assert.equal(await run.visible('#a-others-row'), c.row);
      assert.equal(await run.text('#a-others'), c.shown);
      assert.equal(await run.page.locator('.about b').count(), 0);
      await suite.done(run);
    }
  });
});

describe('actions', () => {
  const cases = [
    { name: 'Open folder', click: ['#open'], calls: [['open_folder', undefined]], views: 0 },
    { name: 'Sync now', click: ['#now'], calls: [['sync_now', undefined]], views: 0 },
    { name: 'Pause for an hour', click: ['#pause', '#pause-for [data-how="hour"]'], calls: [['pause', { on: true, how: 'hour' }]], views: 1 },
    { name: 'Pause until tomorrow', click: ['#pause', '#pause-for [data-how="tomorrow"]'], calls: [['pause', { on: true, how: 'tomorrow' }]], views: 1 },
    { name: 'Pause until resumed', click: ['#pause', '#pause-for [data-how="always"]'], calls: [['pause', { on: true, how: 'always' }]], views: 1 },
    { name: 'Resume', v: { paused: true }, click: ['#pause'], calls: [['pause', { on: false }]], views: 1 },
    { name: 'Sign out', click: ['#signout'], calls: [['sign_out', undefined]], views: 1 },
    { name: 'Sign in again', v: { signed_in: false }, click: ['#signin-again'], calls: [['sign_in', undefined]], views: 1 },
    { name: 'a refused Sign in again still looks', v: { signed_in: false }, answers: { sign_in: refuse('Timed out') }, click: ['#signin-again'], calls: [['sign_in', undefined]], views: 1 },
    { name: 'a refused pause does not look', answers: { pause: refuse('x') }, click: ['#pause', '#pause-for [data-how="hour"]'], calls: [['pause', { on: true, how: 'hour' }]], views: 0 },
    { name: 'a refused resume does not look', v: { paused: true }, answers: { pause: refuse('x') }, click: ['#pause'], calls: [['pause', { on: false }]], views: 0 },
    { name: 'a refused sign-out does not look', answers: { sign_out: refuse('x') }, click: ['#signout'], calls: [['sign_out', undefined]], views: 0 },
    { name: 'a refused Sync now shows nothing', answers: { sync_now: refuse('x') }, click: ['#now'], calls: [['sync_now', undefined]], views: 0 },
  ];

  test('each button: its command and arguments, and "view" after it where it asks', async () => {
    const run = await suite.open({ answers: {} });
    for (const c of cases) {
      run.log.length = 0;
      for (const key of Object.keys(run.answers)) delete run.answers[key];
      Object.assign(run.answers, { view: view({ status: status('UpToDate'), ...c.v }) }, c.answers);
      await run.load();
      const before = await drawn(run);
      for (const selector of c.click) await run.click(selector);
      const calls = run.log.filter((x) => x.command !== 'view').map((x) => [x.command, x.args]);
      assert.deepEqual(calls, c.calls, c.name);
      assert.equal(run.count('view') - 1, c.views, c.name);
      assert.equal(await run.visible('#pause-for'), false, c.name);
      assert.equal(await run.screen(), 's-status', c.name);
      if (c.views === 0) assert.deepEqual(await drawn(run), before, c.name);
    }
  });

  test('Pause opens and closes its choices; a click between them does nothing; paused or signed out closes them', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    await run.click('#pause');
    assert.equal(await run.visible('#pause-for'), true);
    await run.page.locator('#pause-for').click({ position: { x: 1, y: 1 } });
    await run.settle();
    assert.equal(await run.visible('#pause-for'), true);
    await run.click('#pause');
    assert.equal(await run.visible('#pause-for'), false);
    await run.click('#pause');
    // A status event alone leaves it as it is.
    await run.emit('status', status('Syncing', { note: 'Sending a' }));
    assert.equal(await run.visible('#pause-for'), true);
    // The tray paused meanwhile: the next look closes it and the button resumes.
    run.answers.view = view({ paused: true, status: status('Paused') });
    await run.focus();
    assert.equal(await run.visible('#pause-for'), false);
    assert.equal(await run.text('#pause'), 'Resume');
    assert.equal(run.count('pause'), 0);
  });
});

describe('a pause from the tray', () => {
  const until = at('2026-06-10T11:00:00Z');

  test('the Paused status and the status after the pause redraw the button, the choices and the note', async () => {
    const run = await suite.open({ now: NOW, answers: { view: view({ status: status('UpToDate') }) } });
    await run.click('#pause');
    assert.equal(await run.visible('#pause-for'), true);
    // Progress while not paused asks nothing.
    await run.emit('status', status('Syncing', { note: 'Sending a' }));
    assert.equal(run.count('view'), 1);

    run.answers.view = view({ paused: true, pause_until: until, status: status('Paused') });
    await run.emit('status', status('Paused', { note: 'Paused' }));
    let got = await drawn(run);
    assert.deepEqual([got.title, got.note, got.pause, got.buttons], ['Paused', 'Until 11:00 AM', 'Resume', RUNNING]);
    assert.equal(run.count('view'), 2);

    // Paused again from the tray, now until resumed.
    run.answers.view = view({ paused: true, pause_until: null, status: status('Paused') });
    await run.emit('status', status('Paused', { note: 'Paused' }));
    got = await drawn(run);
    assert.deepEqual([got.title, got.note, got.pause], ['Paused', '', 'Resume']);

    // Resumed from the tray: the first status after the pause brings the Pause button back.
    run.answers.view = view({ status: status('UpToDate') });
    await run.emit('status', status('Syncing', { note: 'Looking for changes' }));
    got = await drawn(run);
    assert.deepEqual([got.title, got.pause], ['Syncing…', 'Pause']);
    await run.click('#pause');
    assert.equal(await run.visible('#pause-for'), true);
    assert.equal(run.count('pause'), 0);
    const views = run.count('view');
    await run.emit('status', status('UpToDate'));
    assert.equal(run.count('view'), views, 'no pause, no look');
  });

  test('while the settings are open, the hidden status screen follows, and the settings stay', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }), settings: null } });
    await run.click('#to-settings');
    run.answers.view = view({ paused: true, status: status('Paused') });
    await run.emit('status', status('Paused'));
    assert.equal(await run.screen(), 's-settings');
    assert.equal(await run.text('#pause'), 'Resume');
    assert.equal(await run.text('#state-title'), 'Paused');
  });

  test('a refused look leaves the screen as the status drew it', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    run.answers.view = refuse('x');
    await run.emit('status', status('Paused'));
    assert.deepEqual([await run.text('#state-title'), await run.text('#pause')], ['Paused', 'Pause']);
  });
});
