// The set-up screens: choosing the folder, signing in through the browser, the first plan and the start.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { deferred, pageSuite, refuse, status, view } from './harness.mjs';

const suite = pageSuite();

const PLAN = { send: 12, fetch: 3, same: 40, both: 2, odd: [['bad:name.txt', "This name can't be used in vostal."]] };

const ERR_ALREADY = "The folder was already chosen and can't be moved in this version.";
const ERR_FOLDER = "That folder can't be used. Pick a folder inside your home folder, not the home folder itself.";

// A small stand-in for the app through the first run: the View follows what the commands did.
function firstRunApp() {
  const state = { configured: false, signed_in: false, started: false, folder: '', lang: 'en' };
  const signIn = deferred();
  const answers = {
    view: () => view({
      ...state,
      suggested: '/home/ana/vostal',
      status: state.started ? status('Syncing', { note: 'Looking for changes' }) : null,
    }),
    setup: (args) => {
      state.configured = true;
      state.folder = args.folder;
      state.lang = args.lang;
      return null;
    },
    sign_in: () => signIn.promise.then((answer) => {
      state.signed_in = true;
      return answer;
    }),
    first_plan: PLAN,
    start: () => {
      state.started = true;
      return null;
    },
  };
  return { state, signIn, answers };
}

describe('the whole first run', () => {
  for (const [language, lang] of [['en-US', 'en'], ['ko-KR', 'ko'], ['es-ES', 'es']]) {
    test(`folder, sign-in, first plan and start in ${lang}`, async () => {
      const app = firstRunApp();
      const run = await suite.open({ language, answers: app.answers });
      const W = (await run.page.evaluate(() => window.__vostalFake.helpers().W))[lang];

      assert.equal(await run.screen(), 's-folder');
      assert.equal(await run.page.getAttribute('html', 'lang'), lang);
      assert.equal(await run.text('#s-folder-h'), W.folder_h);
      assert.equal(await run.text('#folder-go'), W.continue);
      assert.equal(await run.text('#choose'), W.choose);
      assert.equal(await run.page.inputValue('#folder'), '/home/ana/vostal');

      // A refused set-up shows the page's words for the code word; the screen stays.
      app.answers.setup = refuse('folder');
      await run.click('#folder-go');
      assert.equal(await run.text('#folder-err'), W.err_folder);
      assert.equal(await run.visible('#folder-err'), true);
      assert.equal(await run.screen(), 's-folder');

      app.answers.setup = (args) => {
        Object.assign(app.state, { configured: true, folder: args.folder, lang: args.lang });
        return null;
      };
      await run.click('#folder-go');
      assert.deepEqual(run.calls('setup').at(-1), { folder: '/home/ana/vostal', lang });
      assert.equal(await run.screen(), 's-signin');
      assert.equal(await run.text('#signin'), W.signin);

      await run.click('#signin');
      assert.equal(await run.page.isDisabled('#signin'), true);
      assert.equal(await run.visible('#signin-wait'), true);
      assert.equal(await run.text('#signin-wait'), W.waiting);
      assert.equal(await run.screen(), 's-signin');

      app.signIn.answer(null);
      await run.settle();
      assert.equal(await run.screen(), 's-first');
      assert.equal(await run.page.isDisabled('#signin'), false);
      assert.equal(await run.visible('#signin-wait'), false);
      assert.equal(run.count('first_plan'), 1);
      const counts = await run.page.evaluate(() => [...document.querySelectorAll('#first-counts > div')]
        .filter((row) => !row.hidden).map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent]));
      assert.deepEqual(counts, [[W.c_send, '12'], [W.c_fetch, '3'], [W.c_same, '40'], [W.c_both, '2']]);
      assert.equal(await run.visible('#first-wait'), false);
      assert.equal(await run.visible('#first-note'), true);
      assert.equal(await run.text('#first-note'), W.first_note);
      assert.equal(await run.text('#first-go'), W.start);

      await run.click('#first-go');
      assert.equal(run.count('start'), 1);
      assert.equal(await run.screen(), 's-status');
      assert.equal(await run.text('#state-title'), W.syncing);
      assert.equal(run.count('first_plan'), 1);
    });
  }
});

describe('the folder screen', () => {
  test('the suggestion fills only an empty field; a typed path survives a focus refresh', async () => {
    const run = await suite.open({ answers: { view: view({ configured: false, suggested: '/home/ana/vostal' }) } });
    assert.equal(await run.page.inputValue('#folder'), '/home/ana/vostal');
    await run.fill('#folder', '/home/ana/Elsewhere');
    run.answers.view = view({ configured: false, suggested: '/home/bo/vostal' });
    await run.focus();
    assert.equal(await run.page.inputValue('#folder'), '/home/ana/Elsewhere');
    await run.fill('#folder', '');
    await run.focus();
    assert.equal(await run.page.inputValue('#folder'), '/home/bo/vostal');
  });

  test('the path goes to "setup" exactly as typed, with the page language', async () => {
    const run = await suite.open({ language: 'es-MX', answers: { view: view({ configured: false }) } });
    for (const typed of ['  /home/ana/my vostal  ', '\t/home/ana/x\t', '']) {
      await run.fill('#folder', typed);
      await run.click('#folder-go');
      assert.deepEqual(run.calls('setup').at(-1), { folder: typed, lang: 'es' });
    }
  });

  test('the picker: a path replaces the field; null, an empty text or a refusal leave it', async () => {
    const run = await suite.open({ answers: { view: view({ configured: false }) } });
    const cases = [
      ['/home/ana/Picked', '/home/ana/Picked'],
      [null, '/home/ana/Picked'],
      ['', '/home/ana/Picked'],
      [refuse('The dialog could not open'), '/home/ana/Picked'],
      ['/home/ana/Other place', '/home/ana/Other place'],
    ];
    for (const [answer, field] of cases) {
      run.answers.choose_folder = answer;
      await run.click('#choose');
      assert.equal(await run.page.inputValue('#folder'), field, JSON.stringify(answer));
    }
    assert.equal(run.count('choose_folder'), cases.length);
    assert.equal(await run.visible('#folder-err'), false);
    assert.equal(run.count('view'), 1);
  });

  test('refusals: code words in the page language, any other text word for word', async () => {
    const cases = [
      ['en', 'already', ERR_ALREADY],
      ['en', 'folder', ERR_FOLDER],
      ['ko', 'already', '폴더가 이미 선택되었으며 이 버전에서는 옮길 수 없습니다.'],
      ['es', 'folder', 'Esa carpeta no se puede usar. Elige una carpeta dentro de tu carpeta personal, no la carpeta personal en sí.'],
      ['en', 'This app is not set up yet. Run: vostal-sync setup --folder <path>', 'This app is not set up yet. Run: vostal-sync setup --folder <path>'],
      ['ko', 'Permission denied', 'Permission denied'],
      ['en', 'Already', 'Already'],
      ['en', 'constructor', 'constructor'],
      ['en', '__proto__', '__proto__'],
      ['en', 'err_folder', 'err_folder'],
      ['es', '', ''],
    ];
    const runs = {};
    for (const lang of ['en', 'ko', 'es']) runs[lang] = await suite.open({ language: lang, answers: { view: view({ configured: false }) } });
    for (const [lang, refusal, shown] of cases) {
      const run = runs[lang];
      run.answers.setup = refuse(refusal);
      await run.click('#folder-go');
      assert.equal(await run.text('#folder-err'), shown, `${lang} ${refusal}`);
      assert.equal(await run.page.evaluate(() => document.getElementById('folder-err').hidden), false);
      assert.equal(await run.screen(), 's-folder');
      assert.equal(run.count('view'), 1);
    }
  });

  test('a new press hides the last error while "setup" is out', async () => {
    const run = await suite.open({ answers: { view: view({ configured: false }), setup: refuse('folder') } });
    await run.click('#folder-go');
    assert.equal(await run.visible('#folder-err'), true);
    const pending = deferred();
    run.answers.setup = () => pending.promise;
    await run.click('#folder-go');
    assert.equal(await run.visible('#folder-err'), false);
    assert.equal(await run.page.isDisabled('#folder-go'), false);
    run.answers.view = view({ signed_in: false, started: false });
    pending.answer(null);
    await run.settle();
    assert.equal(await run.screen(), 's-signin');
  });
});

describe('the sign-in screen', () => {
  test('a failed sign-in shows its error, refreshes and stays; pressing again hides it while waiting', async () => {
    const first = deferred();
    const run = await suite.open({
      answers: { view: view({ signed_in: false, started: false }), sign_in: () => first.promise },
    });
    await run.click('#signin');
    assert.equal(await run.visible('#signin-err'), false);
    first.refuse('The sign-in timed out.');
    await run.settle();
    assert.equal(await run.text('#signin-err'), 'The sign-in timed out.');
    assert.equal(await run.visible('#signin-err'), true);
    assert.equal(await run.visible('#signin-wait'), false);
    assert.equal(await run.page.isDisabled('#signin'), false);
    assert.equal(run.count('view'), 2);
    assert.equal(await run.screen(), 's-signin');

    // A refresh leaves the error where it is.
    await run.focus();
    assert.equal(await run.visible('#signin-err'), true);

    const second = deferred();
    run.answers.sign_in = () => second.promise;
    await run.click('#signin');
    assert.equal(await run.visible('#signin-err'), false);
    assert.equal(await run.visible('#signin-wait'), true);
    run.answers.view = view({ started: true, status: status('UpToDate') });
    second.answer(null);
    await run.settle();
    assert.equal(await run.screen(), 's-status');
  });
});

describe('the first plan', () => {
  test('no count of both sides shows three counts', async () => {
    const run = await suite.open({ answers: { view: view({ started: false }), first_plan: { ...PLAN, both: 0 } } });
    assert.equal(await run.visible('#first-counts'), true);
    assert.equal(await run.visible('#c-both-row'), false);
    assert.equal(await run.page.locator('#first-counts > div:visible').count(), 3);
    assert.equal(await run.text('#c-send'), '12');
  });

  test('focus while the plan is out asks no second plan; later refreshes keep the counts', async () => {
    const pending = deferred();
    const run = await suite.open({ answers: { view: view({ started: false }), first_plan: () => pending.promise } });
    assert.equal(await run.visible('#first-wait'), true);
    assert.equal(await run.visible('#first-go'), false);
    await run.focus();
    await run.focus();
    assert.equal(run.count('first_plan'), 1);
    pending.answer({ ...PLAN, send: 1234567 });
    await run.settle();
    assert.equal(await run.text('#c-send'), '1234567');
    assert.equal(await run.visible('#first-wait'), false);
    await run.focus();
    assert.equal(run.count('first_plan'), 1);
    assert.equal(await run.visible('#first-go'), true);
  });

  test('a refused plan shows its text and hides the start; the next refresh asks again', async () => {
    const run = await suite.open({ answers: { view: view({ started: false }), first_plan: refuse('The drive could not be reached.') } });
    assert.equal(await run.text('#first-err'), 'The drive could not be reached.');
    assert.equal(await run.visible('#first-err'), true);
    assert.equal(await run.visible('#first-go'), false);
    assert.equal(await run.visible('#first-wait'), false);
    assert.equal((await run.pageState()).planFor, '');

    const again = deferred();
    run.answers.first_plan = () => again.promise;
    await run.focus();
    assert.equal(run.count('first_plan'), 2);
    assert.equal(await run.visible('#first-err'), false);
    assert.equal(await run.visible('#first-wait'), true);
    again.answer(PLAN);
    await run.settle();
    assert.equal(await run.visible('#first-go'), true);
    assert.equal(await run.visible('#first-err'), false);
  });

  // The chosen folder can no longer be used: the page goes back to the folder step and stays there, through
  // refreshes and the sign-in, until a set-up succeeds; a new page (a restart) finds its way back the same way.
  test('a plan refused with "folder" leads back to the folder step, which stays until a set-up succeeds', async () => {
    for (const [language, lang] of [['en-US', 'en'], ['es-ES', 'es']]) {
      const chosen = { started: false, folder: '/home/ana/ro', lang, suggested: '/home/ana/vostal' };
      const run = await suite.open({ language, answers: { view: view(chosen), first_plan: refuse('folder') } });
      const W = (await run.page.evaluate(() => window.__vostalFake.helpers().W))[lang];
      assert.equal(await run.screen(), 's-folder', lang);
      assert.equal(await run.page.inputValue('#folder'), '/home/ana/ro');
      assert.equal(await run.text('#folder-err'), W.err_folder);
      assert.equal(await run.visible('#folder-err'), true);
      assert.equal(await run.visible('#first-err'), false);

      await run.focus();
      assert.equal(await run.screen(), 's-folder');
      assert.equal(run.count('first_plan'), 1, 'no plan is asked while the folder step shows');
      run.answers.view = view({ ...chosen, signed_in: false });
      await run.focus();
      assert.equal(await run.screen(), 's-folder');

      // The same folder refused again keeps the step; another one goes on to the plan.
      run.answers.setup = refuse('folder');
      await run.click('#folder-go');
      assert.equal(await run.text('#folder-err'), W.err_folder);
      assert.equal(await run.screen(), 's-folder');
      await run.fill('#folder', '/home/ana/vostal');
      run.answers.setup = null;
      run.answers.view = view({ ...chosen, folder: '/home/ana/vostal' });
      run.answers.first_plan = PLAN;
      await run.click('#folder-go');
      assert.deepEqual(run.calls('setup').at(-1), { folder: '/home/ana/vostal', lang });
      assert.equal(await run.screen(), 's-first');
      assert.equal(await run.visible('#first-go'), true);
      assert.equal(run.count('first_plan'), 2);
    }
  });

  test('a folder made usable again and set up anew goes on to the plan', async () => {
    const chosen = view({ started: false, folder: '/home/ana/ro' });
    const run = await suite.open({ answers: { view: chosen, first_plan: refuse('folder') } });
    assert.equal(await run.screen(), 's-folder');
    run.answers.first_plan = PLAN;
    await run.click('#folder-go');
    assert.deepEqual(run.calls('setup').at(-1), { folder: '/home/ana/ro', lang: 'en' });
    assert.equal(await run.screen(), 's-first');
    assert.equal(await run.visible('#first-go'), true);
  });

  test('a plan for another folder is asked anew', async () => {
    const run = await suite.open({ answers: { view: view({ started: false, folder: '/home/ana/vostal' }), first_plan: PLAN } });
    run.answers.view = view({ started: false, folder: '/home/ana/other' });
    run.answers.first_plan = { ...PLAN, send: 5 };
    await run.focus();
    assert.equal(run.count('first_plan'), 2);
    assert.equal(await run.text('#c-send'), '5');
  });

  test('a refused start leaves the screen as it was, its button usable', async () => {
    const run = await suite.open({ answers: { view: view({ started: false }), first_plan: PLAN, start: refuse('database is locked') } });
    await run.click('#first-go');
    assert.equal(run.count('start'), 1);
    assert.equal(run.count('view'), 1);
    assert.equal(await run.screen(), 's-first');
    assert.equal(await run.visible('#first-err'), false);
    assert.equal(await run.page.isDisabled('#first-go'), false);
  });
});

describe('outside names shown as they are', () => {
  const HOSTILE = [
    '/home/ana/<img src=x onerror="document.title=\'owned\'">',
    '/home/ana/{n}',
    '/home/ana/$&$1$$',
    '/home/ana/"quoted" and \'single\' `back`',
    '/home/ana/' + 'ü'.repeat(300),
    '/home/ana/<b>bold</b>&amp;',
  ];

  for (const name of HOSTILE) {
    test(JSON.stringify(name.slice(0, 48)), async () => {
      const run = await suite.open({
        answers: { view: view({ configured: false, suggested: name }), setup: refuse(name) },
      });
      assert.equal(await run.page.inputValue('#folder'), name);
      await run.click('#folder-go');
      assert.deepEqual(run.calls('setup'), [{ folder: name, lang: 'en' }]);
      assert.equal(await run.text('#folder-err'), name);

      run.answers.choose_folder = name + '/picked';
      await run.click('#choose');
      assert.equal(await run.page.inputValue('#folder'), name + '/picked');

      run.answers.view = view({ signed_in: false, started: false, folder: name });
      run.answers.sign_in = refuse(name);
      await run.focus();
      await run.click('#signin');
      assert.equal(await run.text('#signin-err'), name);

      run.answers.view = view({ started: false, folder: name });
      run.answers.first_plan = refuse(name);
      await run.focus();
      assert.equal(await run.text('#first-err'), name);

      const markup = await run.page.evaluate(() => ({
        title: document.title,
        made: document.querySelectorAll('main img, main b').length,
      }));
      assert.deepEqual(markup, { title: 'vostal', made: 0 });
    });
  }
});

describe('a sign-in that does not come back', () => {
  test('the address shows as text to copy; once the app says so the button starts again, and the first one\'s end says nothing', async () => {
    const first = deferred();
    const run = await suite.open({ answers: { view: view({ signed_in: false, started: false }), sign_in: () => first.promise } });
    const address = 'http://127.0.0.1:47600/oauth/authorize?response_type=code&client_id=c1&scope=sync&state=5e1f';
    // Nothing to show while no sign-in runs.
    await run.emit('sign_in', { address, again: true });
    assert.equal(await run.visible('#signin-where'), false);

    await run.click('#signin');
    assert.equal(await run.visible('#signin-where'), false);
    await run.emit('sign_in', { address, again: false });
    assert.equal(await run.visible('#signin-where'), true);
    assert.equal(await run.text('#signin-addr'), address);
    assert.equal(await run.page.$eval('#signin-addr', (e) => getComputedStyle(e).userSelect), 'text');
    assert.equal(await run.page.isDisabled('#signin'), true);
    // Anything but a web address is not offered.
    for (const payload of [{ address: 'javascript:alert(1)', again: true }, { address: 7 }, null, 'http://x']) {
      await run.emit('sign_in', payload);
      assert.equal(await run.text('#signin-addr'), address);
      assert.equal(await run.page.isDisabled('#signin'), true);
    }

    await run.emit('sign_in', { address, again: true });
    assert.equal(await run.page.isDisabled('#signin'), false);

    // Pressed again: the app ends the first wait, which refuses; that is no error to show.
    const second = deferred();
    run.answers.sign_in = () => second.promise;
    await run.click('#signin');
    assert.equal(run.count('sign_in'), 2);
    first.refuse('This sign-in was started again.');
    await run.settle();
    assert.equal(await run.visible('#signin-err'), false);
    assert.equal(await run.visible('#signin-wait'), true);
    assert.equal(await run.page.isDisabled('#signin'), true);

    second.refuse('Nobody answered in the browser. Try signing in again.');
    await run.settle();
    assert.equal(await run.text('#signin-err'), 'Nobody answered in the browser. Try signing in again.');
    assert.equal(await run.visible('#signin-where'), false);
    assert.equal(await run.visible('#signin-wait'), false);
    assert.equal(await run.page.isDisabled('#signin'), false);
  });
});

describe('the sign-in address', () => {
  const address = 'http://127.0.0.1:47600/oauth/authorize?response_type=code&client_id=c1&redirect_uri='
    + 'http%3A%2F%2F127.0.0.1%3A41234%2Fcallback&scope=sync&state=5e1f&code_challenge=Xy_z-0123456789abcdef'
    + '&code_challenge_method=S256';
  // The selection's range as text, whatever the engine leaves out of a copy.
  const selected = (run) => run.page.evaluate(() => window.getSelection().getRangeAt(0).toString());

  // A triple-click selects a paragraph: the block that holds the address. The window's engine takes
  // into it text that the page marks as not selectable, which chromium leaves out, so the block
  // itself must hold the address alone.
  test('a triple-click selects the address alone, however many lines it takes', async () => {
    for (const [language, lang] of [['en-US', 'en'], ['ko-KR', 'ko']]) {
      const run = await suite.open({
        language, answers: { view: view({ signed_in: false, started: false, lang }), sign_in: () => deferred().promise },
      });
      await run.click('#signin');
      await run.emit('sign_in', { address, again: false, open_failed: false });
      const block = await run.page.$eval('#signin-addr', (e) => {
        let at = e;
        while (getComputedStyle(at).display.startsWith('inline')) at = at.parentElement;
        return at.textContent;
      });
      assert.equal(block, address, language);
      const box = await run.page.locator('#signin-addr').boundingBox();
      assert.ok(box.height > 30, `the address should wrap in this test: ${box.height}`);
      // On its first line, and on its last.
      for (const y of [box.y + 5, box.y + box.height - 5]) {
        await run.page.mouse.click(box.x + 20, y, { clickCount: 3 });
        assert.equal(await selected(run), address, `${language} at ${y}`);
      }
      await suite.done(run);
    }
  });

  test('an opener that failed is said at once, until the next sign-in asks again', async () => {
    for (const [language, lang] of [['en-US', 'en'], ['es-ES', 'es']]) {
      const first = deferred();
      const run = await suite.open({
        language, answers: { view: view({ signed_in: false, started: false, lang }), sign_in: () => first.promise },
      });
      const W = (await run.page.evaluate(() => window.__vostalFake.helpers().W))[lang];
      await run.click('#signin');
      await run.emit('sign_in', { address, again: false, open_failed: false });
      assert.equal(await run.text('#signin-where-why'), W.signin_where);

      await run.emit('sign_in', { address, again: false, open_failed: true });
      assert.equal(await run.visible('#signin-where'), true);
      assert.equal(await run.text('#signin-where-why'), W.signin_not_opened);
      assert.equal(await run.text('#signin-addr'), address);
      assert.equal(await run.page.isDisabled('#signin'), true);
      // The later notice that the button may start again keeps what is known of the opener.
      await run.emit('sign_in', { address, again: true, open_failed: true });
      assert.equal(await run.text('#signin-where-why'), W.signin_not_opened);
      assert.equal(await run.page.isDisabled('#signin'), false);
      // A refresh puts every text in its place again, and this one stays.
      await run.focus();
      assert.equal(await run.text('#signin-where-why'), W.signin_not_opened);

      const second = deferred();
      run.answers.sign_in = () => second.promise;
      await run.click('#signin');
      first.refuse('This sign-in was started again.');
      await run.settle();
      await run.emit('sign_in', { address, again: false, open_failed: false });
      assert.equal(await run.text('#signin-where-why'), W.signin_where);
      await suite.done(run);
    }
  });
});
