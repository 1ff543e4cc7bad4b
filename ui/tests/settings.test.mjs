// The settings screen: what the answer of "settings" fills, the drive folder list and the skip list it
// saves, folder pairs, moving the sync folder, the schedule, the switches and selects and what a refusal
// does to them, the rules, and Back.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { deferred, pageSuite, refuse, settings, status, view } from './harness.mjs';

const suite = pageSuite();

// The status screen, then Settings pressed.
async function openSettings(answers, options = {}) {
  const run = await suite.open({ ...options, answers: { view: view({ status: status('UpToDate') }), ...answers } });
  await run.click('#to-settings');
  assert.equal(await run.screen(), 's-settings');
  return run;
}

// Opens the screen again on the same page with another answer.
async function reopen(run, answer) {
  run.answers.settings = answer;
  await run.load();
  await run.click('#to-settings');
}

const options = (run, id) => run.page.evaluate((i) => {
  const select = document.getElementById(i);
  return { choices: [...select.options].map((o) => [o.value, o.text]), value: select.value };
}, id);

const rows = (run) => run.page.evaluate(() => [...document.querySelectorAll('#folders li')].map((li) => {
  const box = li.querySelector('input');
  return [li.querySelector('.name').textContent, li.className === 'sub' ? 'sub' : 'top', box.checked ? 'on' : 'off',
    box.disabled ? 'disabled' : 'enabled', li.querySelector('.size').textContent];
}));

// Clicks the box of a drive path, found by its data-f as text, whatever the path holds.
const clickBox = (run, path) => run.page.evaluate((p) => {
  [...document.querySelectorAll('#folders input')].find((b) => b.dataset.f === p).click();
}, path);

const folder = (path, size = 0, files = 0) => ({ path, size, files });

describe('opening', () => {
  test('every block takes its value from the answer', async () => {
    const answer = settings({
      root: '/home/ana/<b>vostal</b>',
      folders: [folder('Desk', 5 * 1024 * 1024, 1234), folder('Desk/Photos', 1536, 1), folder('Laptop'), folder('Music', 10, 0)],
      computers: ['Laptop'],
      skip: ['Laptop'],
      pairs: [{ id: 'a1b2c3d4e5f6', local: '/home/ana/Documents', there: 'Desk/Documents', backup: true }],
      up_kbps: 300,
      down_kbps: 1500,
      rules: { types: ['iso', 'tmp'], names: ['build', 'node_modules'], max_mb: 3000 },
      when: { mode: 'hours', every: 60, from: 22, to: 6 },
      battery: true,
      alerts: false,
      login: true,
      on_demand: false,
      version: '0.2.0 (1a2b3c4)',
      update: '2026-12-01T00:00:00Z',
    });
    const run = await openSettings({ settings: answer });
    assert.equal(await run.text('#root'), '/home/ana/<b>vostal</b>');
    assert.equal(await run.page.getAttribute('#root', 'title'), '/home/ana/<b>vostal</b>');
    assert.equal(await run.page.locator('#s-settings b').count(), 0);
    assert.deepEqual(await rows(run), [
      ['Desk', 'top', 'on', 'enabled', '5.0 MB · 1,234 files'],
      ['Photos', 'sub', 'on', 'enabled', '1.5 KB · 1 file'],
      ['Laptop', 'top', 'off', 'enabled', 'Another computer'],
      ['Music', 'top', 'on', 'enabled', ''],
    ]);
    assert.deepEqual(await options(run, 'lim-up'), {
      choices: [['0', 'No limit'], ['100', '100 KB/s'], ['300', '300 KB/s'], ['500', '500 KB/s'], ['1000', '1 MB/s'],
        ['2000', '2 MB/s'], ['5000', '5 MB/s'], ['10000', '10 MB/s']],
      value: '300',
    });
    assert.deepEqual(await options(run, 'lim-down'), {
      choices: [['0', 'No limit'], ['100', '100 KB/s'], ['500', '500 KB/s'], ['1000', '1 MB/s'], ['1500', '1.5 MB/s'],
        ['2000', '2 MB/s'], ['5000', '5 MB/s'], ['10000', '10 MB/s']],
      value: '1500',
    });
    assert.deepEqual(await options(run, 'r-max'), {
      choices: [['0', 'No limit'], ['100', '100 MB'], ['500', '500 MB'], ['1000', '1 GB'], ['2000', '2 GB'], ['3000', '3 GB'],
        ['4000', '4 GB'], ['10000', '10 GB']],
      value: '3000',
    });
    assert.equal(await run.page.inputValue('#r-types'), 'iso, tmp');
    assert.equal(await run.page.inputValue('#r-names'), 'build, node_modules');
    assert.equal((await options(run, 'when')).value, 'hours');
    assert.equal(await run.visible('#when-hours'), true);
    assert.deepEqual([(await options(run, 'when-from')).value, (await options(run, 'when-to')).value], ['22', '6']);
    const boxes = await run.page.evaluate(() => ['battery', 'ondemand', 'alerts', 'login'].map((id) => document.getElementById(id).checked));
    assert.deepEqual(boxes, [true, false, false, true]);
    assert.equal(await run.visible('#od-box'), true);
    assert.equal(await run.text('#version'), 'Version 0.2.0 (1a2b3c4)');
    assert.equal(await run.visible('#update-box'), true);
    for (const id of ['#fold-save', '#r-save']) assert.equal(await run.page.isDisabled(id), true, id);
    for (const id of ['#fold-done', '#r-done', '#root-msg', '#pair-err', '#fold-none', '#pairs-none']) {
      assert.equal(await run.visible(id), false, id);
    }
    const pairs = await run.page.evaluate(() => [...document.querySelectorAll('#pairs li')].map((li) => [
      li.querySelector('.where').textContent, li.querySelector('.there').textContent, li.querySelector('select').value,
      li.querySelector('select').getAttribute('aria-label'), li.querySelector('button').textContent]));
    assert.deepEqual(pairs, [['/home/ana/Documents', 'vostal › Desk › Documents', 'backup', '/home/ana/Documents', 'Stop syncing']]);

    // The update box follows the answer of the opening, not the "update" event.
    await run.emit('update', null);
    assert.equal(await run.visible('#update-box'), true);
    await run.click('#update-box button');
    assert.equal(run.count('open_download'), 1);
  });

  test('no folders, no pairs, no files on demand, no update', async () => {
    const run = await openSettings({ settings: settings({ on_demand: null, update: '' }) });
    assert.equal(await run.visible('#fold-none'), true);
    assert.equal(await run.visible('#fold-save'), false);
    assert.equal(await run.visible('#pairs-none'), true);
    assert.equal(await run.visible('#pairs'), false);
    assert.equal(await run.visible('#od-box'), false);
    assert.equal(await run.visible('#update-box'), false);
  });

  test('controls stay disabled until an answer is in, and after a refused one; Back still leaves', async () => {
    const CONTROLS = ['#root-move', '#pair-add', '#when', '#when-from', '#battery', '#ondemand', '#r-types', '#r-names',
      '#r-max', '#lim-up', '#lim-down', '#alerts', '#login'];
    const disabled = (run) => run.page.evaluate((ids) => ids.filter((id) => document.querySelector(id).matches(':disabled')), CONTROLS);
    const first = deferred();
    const run = await openSettings({ settings: () => first.promise });
    assert.deepEqual(await disabled(run), CONTROLS);
    // A change cannot be made while disabled, so nothing is sent.
    await run.page.locator('#battery').click({ force: true, timeout: 500 }).catch(() => {});
    assert.equal(run.count('set_battery'), 0);
    first.answer(settings({ on_demand: false, battery: true, folders: [folder('A')], pairs: [{ id: 'p', local: '/l', there: 'P', backup: false }] }));
    await run.settle();
    assert.deepEqual(await disabled(run), []);
    assert.equal(await run.page.isDisabled('#folders input'), false);
    assert.equal(await run.page.isDisabled('#pairs select'), false);

    // Back, then open again: the new answer is refused, and the old contents stay, disabled.
    await run.click('#set-back');
    assert.equal(await run.screen(), 's-status');
    run.answers.settings = refuse('The app\'s own notes could not be read or written: locked');
    await run.click('#to-settings');
    assert.equal(await run.screen(), 's-settings');
    assert.deepEqual(await disabled(run), CONTROLS);
    assert.equal(await run.page.isDisabled('#folders input'), true);
    assert.equal(await run.page.isDisabled('#pairs select'), true);
    assert.equal(await run.page.isChecked('#battery'), true);
    assert.equal((await run.pageState()).inSettings, true);

    // Back still leaves, and the next focus refreshes again.
    const views = run.count('view');
    await run.click('#set-back');
    assert.equal(await run.screen(), 's-status');
    assert.equal((await run.pageState()).inSettings, false);
    assert.equal(run.count('view'), views + 1);
    await run.focus();
    assert.equal(run.count('view'), views + 2);
  });

  test('an older opening\'s answer arriving last fills nothing', async () => {
    const first = deferred();
    const run = await openSettings({ settings: () => first.promise });
    await run.click('#set-back');
    run.answers.settings = settings({ root: '/new' });
    await run.click('#to-settings');
    first.answer(settings({ root: '/old' }));
    await run.settle();
    assert.equal(await run.text('#root'), '/new');
    assert.equal(await run.page.isDisabled('#login'), false);
  });
});

describe('the drive folder list', () => {
  // Each case: the answer's folders, skip and computers; boxes clicked in order; the rows then; the skip saved.
  const cases = [
    {
      name: 'a skipped top: its subs off and disabled; Save sends the top alone',
      folders: ['A', 'A/x', 'A/y', 'B'], skip: ['A'],
      rows: [['A', 'top', 'off', 'enabled'], ['x', 'sub', 'off', 'disabled'], ['y', 'sub', 'off', 'disabled'], ['B', 'top', 'on', 'enabled']],
      saved: ['A'],
    },
    {
      name: 'switching a top on switches every sub on, also one that was off before',
      folders: ['A', 'A/x', 'A/y'], skip: ['A/x'], clicks: ['A', 'A'],
      rows: [['A', 'top', 'on', 'enabled'], ['x', 'sub', 'on', 'enabled'], ['y', 'sub', 'on', 'enabled']],
      saved: [],
    },
    {
      name: 'switching a top off disables and clears its subs',
      folders: ['A', 'A/x', 'A/y'], skip: [], clicks: ['A'],
      rows: [['A', 'top', 'off', 'enabled'], ['x', 'sub', 'off', 'disabled'], ['y', 'sub', 'off', 'disabled']],
      saved: ['A'],
    },
    {
      name: 'a sub switched off alone goes out alone',
      folders: ['A', 'A/x', 'A/y'], skip: [], clicks: ['A/y'],
      rows: [['A', 'top', 'on', 'enabled'], ['x', 'sub', 'on', 'enabled'], ['y', 'sub', 'off', 'enabled']],
      saved: ['A/y'],
    },
    {
      name: 'skip entries without a row are sent again, once, whatever the boxes',
      folders: ['A'], skip: ['Desk/Documents', 'Gone/deep', 'Gone/deep'], clicks: ['A'],
      rows: [['A', 'top', 'off', 'enabled']],
      saved: ['A', 'Desk/Documents', 'Gone/deep'],
    },
    {
      name: 'a listed skip entry switched on is left out',
      folders: ['A', 'B/x'], skip: ['A', 'B/x', 'C'], clicks: ['A', 'B/x'],
      rows: [['A', 'top', 'on', 'enabled'], ['x', 'sub', 'on', 'enabled']],
      saved: ['C'],
    },
    {
      name: 'a row three levels deep is a sub of its first component\'s top',
      folders: ['A', 'A/b', 'A/b/c'], skip: ['A'], clicks: ['A'],
      rows: [['A', 'top', 'on', 'enabled'], ['b', 'sub', 'on', 'enabled'], ['c', 'sub', 'on', 'enabled']],
      saved: [],
    },
    {
      name: 'a sub whose top is not listed has a box of its own',
      folders: ['B/x', 'C'], skip: [], clicks: ['B/x'],
      rows: [['x', 'sub', 'off', 'enabled'], ['C', 'top', 'on', 'enabled']],
      saved: ['B/x'],
    },
    {
      name: 'rows keep the answer\'s order; a sub takes its parent from its first component',
      folders: ['A', 'A b', 'A/x'], skip: [], clicks: ['A'],
      rows: [['A', 'top', 'off', 'enabled'], ['A b', 'top', 'on', 'enabled'], ['x', 'sub', 'off', 'disabled']],
      saved: ['A'],
    },
    {
      name: 'quotes, brackets and spaces are matched as plain text',
      folders: ['Q "x" [1]', 'Q "x" [1]/s p', 'Q "x" [1]x'], skip: ['Q "x" [1]'],
      rows: [['Q "x" [1]', 'top', 'off', 'enabled'], ['s p', 'sub', 'off', 'disabled'], ['Q "x" [1]x', 'top', 'on', 'enabled']],
      saved: ['Q "x" [1]'],
    },
    {
      name: 'another computer\'s folder switched on is synced',
      folders: ['Desk', 'Laptop', 'Laptop/Pics'], skip: ['Laptop'], computers: ['Laptop'], clicks: ['Laptop'],
      rows: [['Desk', 'top', 'on', 'enabled'], ['Laptop', 'top', 'on', 'enabled'], ['Pics', 'sub', 'on', 'enabled']],
      saved: [],
    },
  ];

  test('boxes, levels, computers\' folders and the skip sent on Save', async () => {
    const run = await openSettings({ settings: settings() });
    for (const c of cases) {
      const answer = settings({ folders: c.folders.map((p) => folder(p)), skip: c.skip, computers: c.computers || [] });
      await reopen(run, answer);
      for (const path of c.clicks || []) await clickBox(run, path);
      assert.deepEqual((await rows(run)).map((r) => r.slice(0, 4)), c.rows, c.name);
      assert.equal(await run.page.isDisabled('#fold-save'), (c.clicks || []).length === 0, c.name);
      if (!c.clicks) {
        // Save needs an edit: switch the first box twice, which leaves every box as it was.
        await clickBox(run, c.folders[0]);
        await clickBox(run, c.folders[0]);
      }
      await run.click('#fold-save');
      assert.deepEqual(run.calls('set_folders').at(-1), { skip: c.saved }, c.name);
      assert.equal(await run.page.isDisabled('#fold-save'), true, c.name);
      assert.equal(await run.visible('#fold-done'), true, c.name);
    }
  });

  test('a refused save keeps Save on and shows no done line; an edit hides the done line', async () => {
    const run = await openSettings({ settings: settings({ folders: [folder('A')] }), set_folders: refuse('config.json could not be written') });
    await clickBox(run, 'A');
    await run.click('#fold-save');
    assert.equal(await run.page.isDisabled('#fold-save'), false);
    assert.equal(await run.visible('#fold-done'), false);
    run.answers.set_folders = null;
    await run.click('#fold-save');
    assert.equal(await run.visible('#fold-done'), true);
    await clickBox(run, 'A');
    assert.equal(await run.visible('#fold-done'), false);
    assert.equal(await run.page.isDisabled('#fold-save'), false);
  });

  test('a pair removed while the list is shown: the list stays, and Save carries the place it left in skip', async () => {
    const pair = { id: 'p1', local: '/home/ana/Work', there: 'Desk/Work', backup: false };
    const run = await openSettings({
      settings: settings({ folders: [folder('Desk'), folder('Music')], pairs: [pair] }),
      remove_folder: null,
    });
    // The app keeps the place out of the sync folder: its next answer lists it in skip and among the folders.
    run.answers.settings = settings({ folders: [folder('Desk'), folder('Desk/Work'), folder('Music')], skip: ['Desk/Work'], pairs: [] });
    await run.click('#pairs button');
    assert.deepEqual(run.calls('remove_folder'), [{ id: 'p1' }]);
    assert.equal(await run.visible('#pairs-none'), true);
    assert.deepEqual((await rows(run)).map((r) => r[0]), ['Desk', 'Music']);
    await clickBox(run, 'Music');
    await run.click('#fold-save');
    assert.deepEqual(run.calls('set_folders'), [{ skip: ['Music', 'Desk/Work'] }]);
  });
});

describe('folder pairs', () => {
  const ERRORS = [
    ['folder', "That folder can't be used. Pick a folder inside your home folder, not the home folder itself."],
    ['inside', 'That folder is inside the vostal folder or another synced folder, or holds one.'],
    ['taken', 'Another folder already syncs with that place in vostal.'],
    ['there', "This name can't be used in vostal."],
    ['config.json can\'t be read: <oops>', 'config.json can\'t be read: <oops>'],
    ['constructor', 'constructor'],
  ];

  test('adding: choose, suggest, add both ways, then the pairs drawn from a new answer', async () => {
    const added = { id: 'n1', local: '/home/ana/My "Docs"', there: 'Desk/My "Docs"', backup: false };
    const run = await openSettings({
      settings: settings(),
      choose_folder: '/home/ana/My "Docs"',
      suggest_there: 'Desk/My "Docs"',
    });
    run.answers.settings = settings({ pairs: [added] });
    await run.click('#pair-add');
    const chain = run.log.filter((c) => c.command !== 'view').map((c) => [c.command, c.args]);
    assert.deepEqual(chain, [
      ['settings', undefined],
      ['choose_folder', undefined],
      ['suggest_there', { local: '/home/ana/My "Docs"' }],
      ['add_folder', { local: '/home/ana/My "Docs"', there: 'Desk/My "Docs"', backup: false }],
      ['settings', undefined],
    ]);
    assert.equal(await run.visible('#pairs'), true);
    assert.equal(await run.visible('#pairs-none'), false);
    assert.equal(await run.text('#pairs .there'), 'vostal › Desk › My "Docs"');
    assert.equal(await run.visible('#pair-err'), false);
  });

  test('a cancelled or refused folder choice ends it without a word', async () => {
    for (const choice of [null, '', refuse('no dialog')]) {
      const run = await openSettings({ settings: settings(), choose_folder: choice });
      await run.click('#pair-add');
      assert.deepEqual([run.count('suggest_there'), run.count('add_folder'), run.count('settings')], [0, 0, 1]);
      assert.equal(await run.visible('#pair-err'), false);
      await suite.done(run);
    }
  });

  test('each refusal of the chain has its words in the error line', async () => {
    const run = await openSettings({ settings: settings(), choose_folder: '/home/ana/x', suggest_there: 'Desk/x' });
    for (const step of ['add_folder', 'suggest_there', 'settings']) {
      for (const [word, shown] of ERRORS) {
        run.answers.add_folder = null;
        run.answers.suggest_there = 'Desk/x';
        run.answers.settings = settings();
        run.answers[step] = refuse(word);
        await run.click('#pair-add');
        assert.equal(await run.visible('#pair-err'), true, `${step} ${word}`);
        assert.equal(await run.text('#pair-err'), shown, `${step} ${word}`);
      }
    }
    // The line stays across leaving and opening again, and goes at the next press.
    run.answers.settings = settings();
    await run.click('#set-back');
    await run.click('#to-settings');
    assert.equal(await run.visible('#pair-err'), true);
    run.answers.choose_folder = null;
    await run.click('#pair-add');
    assert.equal(await run.visible('#pair-err'), false);
  });

  test('the mode select and Stop syncing', async () => {
    const pairs = [
      { id: 'p1', local: '/home/ana/One', there: 'Desk/One', backup: false },
      { id: 'p2', local: '/home/ana/Two', there: 'Desk/Two', backup: true },
    ];
    const run = await openSettings({ settings: settings({ pairs }) });
    await run.page.locator('#pairs li').nth(0).locator('select').selectOption('backup');
    await run.page.locator('#pairs li').nth(1).locator('select').selectOption('both');
    await run.settle();
    assert.deepEqual(run.calls('set_folder_mode'), [{ id: 'p1', backup: true }, { id: 'p2', backup: false }]);

    // A refused removal leaves the pairs as drawn; a removal draws them from the next answer.
    run.answers.remove_folder = refuse('gone');
    await run.page.locator('#pairs li').nth(1).locator('button').click();
    await run.settle();
    assert.equal(await run.page.locator('#pairs li').count(), 2);
    assert.equal(run.count('settings'), 1);
    run.answers.remove_folder = null;
    run.answers.settings = settings({ pairs: [pairs[0]] });
    await run.page.locator('#pairs li').nth(1).locator('button').click();
    await run.settle();
    assert.deepEqual(run.calls('remove_folder'), [{ id: 'p2' }, { id: 'p2' }]);
    assert.equal(await run.page.locator('#pairs li').count(), 1);
    assert.equal(await run.text('#pairs .where'), '/home/ana/One');
  });
});

describe('moving the sync folder', () => {
  const cases = [
    { answer: null, msg: null },
    { answer: '/media/ana/big/vostal', msg: ['quiet', 'Moved. Syncing goes on from here.'], root: '/media/ana/big/vostal' },
    { answer: refuse('same'), msg: ['err', 'The vostal folder is there already.'] },
    { answer: refuse('inside'), msg: ['err', 'That place is inside the vostal folder or another synced folder.'] },
    { answer: refuse('exists'), msg: ['err', 'A folder named vostal with files in it is already there.'] },
    { answer: refuse('disk'), msg: ['err', 'That place is on another disk. Pick a place on the same disk.'] },
    { answer: refuse('folder'), msg: ['err', "That folder can't be used."] },
    { answer: refuse('ondemand'), msg: ['err', 'Turn off Files on demand first and let syncing finish. Then move the folder.'] },
    { answer: refuse('mode'), msg: ['err', 'mode'] },
    { answer: refuse('__proto__'), msg: ['err', '__proto__'] },
    { answer: refuse('Permission denied <b>'), msg: ['err', 'Permission denied <b>'] },
  ];

  test('a new place, a cancel, and the words for each code word', async () => {
    const run = await openSettings({ settings: settings() });
    for (const c of cases) {
      await reopen(run, settings({ root: '/home/ana/vostal' }));
      // A message from before is hidden at the press.
      await run.page.evaluate(() => { document.getElementById('root-msg').hidden = false; });
      run.answers.move_folder = c.answer;
      await run.click('#root-move');
      const msg = await run.page.evaluate(() => {
        const m = document.getElementById('root-msg');
        return m.hidden ? null : [m.className, m.textContent];
      });
      assert.deepEqual(msg, c.msg, JSON.stringify(c.answer));
      assert.equal(await run.text('#root'), c.root || '/home/ana/vostal');
      assert.equal(await run.page.getAttribute('#root', 'title'), c.root || '/home/ana/vostal');
    }
  });
});

describe('the schedule', () => {
  const LABELS = {
    now: 'As soon as files change', 'every:15': 'Every 15 minutes', 'every:60': 'Every hour',
    'every:1440': 'Once a day', hours: 'Only between certain hours', manual: 'Only when I press Sync now',
  };
  const plain = Object.entries(LABELS);
  const cases = [
    { when: { mode: 'every', every: 30, from: 1, to: 6 }, value: 'every:30', choices: [...plain.slice(0, 4), ['every:30', 'Every 30 minutes'], ...plain.slice(4)] },
    { when: { mode: 'every', every: 1440, from: 1, to: 6 }, value: 'every:1440', choices: plain },
    { when: { mode: 'manual', every: 60, from: 1, to: 6 }, value: 'manual', choices: plain },
    { when: { mode: 'sometimes', every: 60, from: 1, to: 6 }, value: 'sometimes', choices: [...plain.slice(0, 4), ['sometimes', 'w_sometimes'], ...plain.slice(4)] },
  ];

  test('the choices, their labels and the one selected', async () => {
    const run = await openSettings({ settings: settings() });
    for (const c of cases) {
      await reopen(run, settings({ when: c.when }));
      assert.deepEqual(await options(run, 'when'), { choices: c.choices, value: c.value }, JSON.stringify(c.when));
      assert.equal(await run.visible('#when-hours'), false);
    }
    const hours = await options(run, 'when-from');
    assert.equal(hours.choices.length, 24);
    assert.deepEqual(hours.choices.slice(0, 2), [['0', '12 AM'], ['1', '1 AM']]);
    assert.equal(hours.value, '1');
  });

  test('each change sends all four numbers, keeping the every it holds', async () => {
    const run = await openSettings({ settings: settings({ when: { mode: 'every', every: 30, from: 1, to: 6 } }) });
    const steps = [
      ['#when', 'hours', { mode: 'hours', every: 30, from: 1, to: 6 }, true],
      ['#when-from', '22', { mode: 'hours', every: 30, from: 22, to: 6 }, true],
      ['#when-to', '7', { mode: 'hours', every: 30, from: 22, to: 7 }, true],
      ['#when', 'every:15', { mode: 'every', every: 15, from: 22, to: 7 }, false],
      ['#when', 'manual', { mode: 'manual', every: 15, from: 22, to: 7 }, false],
      ['#when', 'every:1440', { mode: 'every', every: 1440, from: 22, to: 7 }, false],
      ['#when', 'now', { mode: 'now', every: 1440, from: 22, to: 7 }, false],
    ];
    for (const [select, value, sent, hoursRow] of steps) {
      await run.page.selectOption(select, value);
      await run.settle();
      assert.deepEqual(run.calls('set_when').at(-1), sent, `${select} ${value}`);
      assert.equal(await run.visible('#when-hours'), hoursRow, `${select} ${value}`);
      assert.deepEqual((await run.pageState()).S.when, sent);
    }
    assert.equal(run.count('set_when'), steps.length);
  });
});

describe('switches and selects', () => {
  // Each control: how to change it, the command and arguments it sends, and how to read it back.
  const box = (id, command) => ({
    name: id, command, setup: {},
    change: (run) => run.page.locator('#' + id).click(),
    args: (on) => ({ on }),
    read: (run) => run.page.isChecked('#' + id),
    values: [false, true],
  });
  const CONTROLS = [
    box('battery', 'set_battery'),
    box('alerts', 'set_alerts'),
    { ...box('ondemand', 'set_on_demand'), refusal: 'unavailable' },
    box('login', 'set_login'),
    {
      name: 'lim-up', command: 'set_limits',
      change: (run, v) => run.page.selectOption('#lim-up', String(v)),
      args: (v) => ({ up: v, down: 1000 }),
      read: async (run) => Number(await run.page.inputValue('#lim-up')),
      values: [300, 500, 10000],
    },
    {
      name: 'lim-down', command: 'set_limits',
      change: (run, v) => run.page.selectOption('#lim-down', String(v)),
      args: (v) => ({ up: 300, down: v }),
      read: async (run) => Number(await run.page.inputValue('#lim-down')),
      values: [1000, 0, 2000],
    },
    {
      name: 'when', command: 'set_when',
      change: (run, v) => run.page.selectOption('#when', v),
      args: (v) => ({ mode: v, every: 60, from: 1, to: 6 }),
      read: async (run) => [await run.page.inputValue('#when'), await run.visible('#when-hours'), (await run.pageState()).S.when.mode],
      values: ['now', 'hours', 'manual'],
      shown: (v) => [v, v === 'hours', v],
    },
    {
      name: 'when-from', command: 'set_when', when: { mode: 'hours', every: 60, from: 1, to: 6 },
      change: (run, v) => run.page.selectOption('#when-from', String(v)),
      args: (v) => ({ mode: 'hours', every: 60, from: v, to: 6 }),
      read: async (run) => [Number(await run.page.inputValue('#when-from')), (await run.pageState()).S.when.from],
      values: [1, 2, 3],
      shown: (v) => [v, v],
    },
    {
      name: 'a pair\'s mode', command: 'set_folder_mode', refusal: 'gone',
      change: (run, v) => run.page.selectOption('#pairs select', v ? 'backup' : 'both'),
      args: (v) => ({ id: 'p1', backup: v }),
      read: async (run) => (await run.page.inputValue('#pairs select')) === 'backup',
      values: [false, true],
    },
  ];
  const answer = settings({
    up_kbps: 300, down_kbps: 1000, on_demand: false, alerts: false,
    pairs: [{ id: 'p1', local: '/home/ana/One', there: 'Desk/One', backup: false }],
  });

  test('a refused change goes back to the value before it, with nothing shown', async () => {
    const run = await openSettings({ settings: answer });
    for (const c of CONTROLS) {
      await reopen(run, c.when ? { ...answer, when: c.when } : answer);
      const shown = c.shown || ((v) => v);
      const [before, after] = c.values;
      run.answers[c.command] = refuse(c.refusal || 'config.json could not be written');
      await c.change(run, after);
      await run.settle();
      assert.deepEqual(run.calls(c.command).at(-1), c.args(after), c.name);
      assert.deepEqual(await c.read(run), shown(before), c.name);
      assert.equal(await run.page.locator('#s-settings .err:not([hidden])').count(), 0, c.name);
      run.answers[c.command] = null;
    }
  });

  test('a refusal of an earlier change leaves a later one; a later refusal goes back to what the app took', async () => {
    const run = await openSettings({ settings: answer });
    for (const c of CONTROLS) {
      await reopen(run, c.when ? { ...answer, when: c.when } : answer);
      const shown = c.shown || ((v) => v);
      const [first, second, third] = c.values;
      const out = [deferred(), deferred()];
      const queue = [...out];
      run.answers[c.command] = () => queue.shift().promise;
      await c.change(run, second);
      // A later change goes out while the first is still unanswered; the first is refused, then the later taken.
      await c.change(run, third ?? first);
      await run.settle();
      out[0].refuse('busy');
      await run.settle();
      assert.deepEqual(await c.read(run), shown(third ?? first), `${c.name}: the later change stands`);
      out[1].answer(c.name === 'login' ? third ?? first : null);
      await run.settle();
      assert.deepEqual(await c.read(run), shown(third ?? first), `${c.name}: the later change is taken`);
      // Now a change is refused: back to the value of the change the app took.
      run.answers[c.command] = refuse('busy');
      await c.change(run, second);
      await run.settle();
      assert.deepEqual(await c.read(run), shown(third ?? first), `${c.name}: back to what the app took`);
      run.answers[c.command] = null;
    }
  });

  test('start at login takes the app\'s answer', async () => {
    const run = await openSettings({ settings: settings({ login: false }), set_login: false });
    await run.page.locator('#login').click();
    await run.settle();
    assert.deepEqual(run.calls('set_login'), [{ on: true }]);
    assert.equal(await run.page.isChecked('#login'), false);
    run.answers.set_login = true;
    await run.page.locator('#login').click();
    await run.settle();
    assert.equal(await run.page.isChecked('#login'), true);
  });
});

describe('the rules', () => {
  test('an edit turns Save on; Save sends the texts as typed and shows the lists the app stored', async () => {
    const stored = { types: ['jpg', 'mp4', 'png'], names: ['.git', 'Cache', 'node_modules'], max_mb: 500 };
    const run = await openSettings({ settings: settings({ rules: { types: ['iso'], names: [], max_mb: 0 } }), set_rules: stored });
    for (const [act, what] of [
      [() => run.page.locator('#r-types').pressSequentially('x'), 'typing a type'],
      [() => run.page.locator('#r-names').pressSequentially('x'), 'typing a name'],
      [() => run.page.selectOption('#r-max', '100'), 'choosing a size'],
    ]) {
      await reopen(run, settings({ rules: { types: ['iso'], names: [], max_mb: 0 } }));
      assert.equal(await run.page.isDisabled('#r-save'), true, what);
      await act();
      assert.equal(await run.page.isDisabled('#r-save'), false, what);
    }
    await run.fill('#r-types', '*.JPG; *.jpg,,png; .Mp4');
    await run.fill('#r-names', '/node_modules/, .git ,Cache');
    await run.page.selectOption('#r-max', '500');
    await run.click('#r-save');
    assert.deepEqual(run.calls('set_rules'), [{ types: '*.JPG; *.jpg,,png; .Mp4', names: '/node_modules/, .git ,Cache', maxMb: 500 }]);
    assert.equal(await run.page.inputValue('#r-types'), 'jpg, mp4, png');
    assert.equal(await run.page.inputValue('#r-names'), '.git, Cache, node_modules');
    assert.equal(await run.page.inputValue('#r-max'), '500');
    assert.equal(await run.page.isDisabled('#r-save'), true);
    assert.equal(await run.visible('#r-done'), true);
    assert.deepEqual((await run.pageState()).S.rules, stored);

    // A refused save keeps the text, Save on, the done line hidden, and the kept rules.
    run.answers.set_rules = refuse('config.json could not be written');
    await run.fill('#r-types', 'iso');
    assert.equal(await run.visible('#r-done'), false);
    await run.click('#r-save');
    assert.equal(await run.page.inputValue('#r-types'), 'iso');
    assert.equal(await run.page.isDisabled('#r-save'), false);
    assert.equal(await run.visible('#r-done'), false);
    assert.deepEqual((await run.pageState()).S.rules, stored);
  });
});
