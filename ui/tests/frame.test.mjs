// The page frame: the document and its policy, the language rule, choosing the screen, the events, focus
// and the download link.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  CSP, MODULES, UI_DIR, deferred, openPage, pageSuite, refuse, report, status, view,
} from './harness.mjs';

const suite = pageSuite();

describe('the document', () => {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  const js = ['app.js', ...MODULES].map((file) => fs.readFileSync(path.join(UI_DIR, file), 'utf8')).join('\n');

  test('the policy text is one line in one file', () => {
    const raw = fs.readFileSync(path.join(UI_DIR, 'csp.txt'), 'utf8');
    assert.equal(CSP, "default-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'");
    assert.equal(raw.trimEnd().split('\n').length, 1);
  });

  test('holds no inline script, style or handler, and never writes markup', () => {
    assert.doesNotMatch(html, /<style/i);
    assert.doesNotMatch(html, /\sstyle\s*=/i);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
    for (const tag of html.match(/<script[^>]*>[\s\S]*?<\/script>/gi)) {
      assert.match(tag, /^<script type="module" src="app\.js"><\/script>$/);
    }
    // Outside text reaches the page only as text; these are the ways to write markup.
    assert.doesNotMatch(js, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/);
    assert.doesNotMatch(js, /\beval\s*\(|new Function|setTimeout|setInterval/);
  });

  test('the modules keep nothing changeable of their own: it lives in the one shared state', () => {
    for (const file of ['app.js', ...MODULES]) {
      const source = fs.readFileSync(path.join(UI_DIR, file), 'utf8');
      assert.doesNotMatch(source, /^(let|var)\s/m, file);
      assert.match(source, /^import /m, file);
    }
  });

  test('five hidden screens in order, the script last, and nothing in the head but the four', async () => {
    const run = await suite.open({ answers: { view: refuse('down') } });
    const shape = await run.page.evaluate(() => ({
      head: [...document.head.children].map((e) => e.outerHTML),
      screens: [...document.querySelectorAll('main > section')].map((s) => [s.id, s.hidden]),
      last: document.body.lastElementChild.outerHTML,
      lang: document.documentElement.lang,
      title: document.title,
      h1: document.querySelector('header h1').textContent,
      mark: document.querySelector('header .mark').getAttribute('aria-hidden'),
      fixedTextsWithPlaceholders: [...document.querySelectorAll('[data-t]')].filter((e) => /\{/.test(e.textContent)).length,
    }));
    assert.deepEqual(shape.head, [
      '<meta charset="utf-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      '<title>vostal</title>',
      '<link rel="stylesheet" href="app.css">',
    ]);
    assert.deepEqual(shape.screens, [
      ['s-folder', true], ['s-signin', true], ['s-first', true], ['s-status', true], ['s-settings', true],
    ]);
    assert.equal(shape.last, '<script type="module" src="app.js"></script>');
    // A refused "view" leaves the window empty below the header.
    assert.equal(await run.screen(), null);
    assert.equal(shape.title, 'vostal');
    assert.equal(shape.h1, 'vostal');
    assert.equal(shape.mark, 'true');
    assert.equal(shape.fixedTextsWithPlaceholders, 0);
    // The script adds nothing to the page's global scope.
    const globals = await run.page.evaluate(() => Object.keys(window).filter((k) => /^(W|V|t|words|show|refresh|lang|bytes|render)$/.test(k)));
    assert.deepEqual(globals, []);
    assert.deepEqual(run.listened, ['status', 'sign_in', 'update']);
  });

  test('the style sheet: both palettes, the pulse only without reduced motion, hidden always wins', async () => {
    const cases = [
      { colorScheme: 'light', reducedMotion: 'no-preference', bg: '#fafaf6', blue: '#17181c', pulse: 'pulse' },
      { colorScheme: 'dark', reducedMotion: 'reduce', bg: '#161617', blue: '#f2efe8', pulse: 'none' },
    ];
    for (const c of cases) {
      const run = await suite.open({ ...c, answers: { view: view({ status: status('Syncing') }) } });
      const got = await run.page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return {
          bg: root.getPropertyValue('--bg').trim(),
          blue: root.getPropertyValue('--blue').trim(),
          pulse: getComputedStyle(document.getElementById('state-dot')).animationName,
          // A main button is a block, unless it is hidden.
          hiddenMain: getComputedStyle(document.getElementById('first-go')).display,
          mainHeight: getComputedStyle(document.querySelector('main')).maxHeight,
        };
      });
      assert.deepEqual(got, { bg: c.bg, blue: c.blue, pulse: c.pulse, hiddenMain: 'none', mainHeight: '564px' });
      await suite.done(run);
    }
  });

  test('the harness sees what breaks the rules', async () => {
    const run = await openPage(suite.browser(), { answers: { view: view() } });
    try {
      await run.page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'document.title = "inline"';
        document.body.append(s);
        document.body.setAttribute('style', 'color: red');
        await fetch('https://elsewhere.example/x').catch(() => {});
        await window.vostal.invoke('setup', { folder: 1, lang: 'en' }).catch(() => {});
        await window.vostal.invoke('set_when', { mode: 'now', every: 4294967296, from: 0, to: 0 }).catch(() => {});
        await window.vostal.invoke('set_rules', { types: '', names: '', maxMb: 1.5 }).catch(() => {});
        await window.vostal.invoke('pause', { on: true }).catch(() => {});
        await window.vostal.invoke('Pause', { on: true }).catch(() => {});
        await window.vostal.invoke('answer', {}).catch(() => {});
      });
      await run.settle();
      const found = (await run.problems()).join('\n');
      assert.match(found, /policy violation: script-src/);
      assert.match(found, /element with a style attribute/);
      assert.match(found, /policy violation: connect-src/);
      assert.match(found, /setup: invalid key folder/);
      assert.match(found, /set_when: invalid key every/);
      assert.match(found, /set_rules: invalid key maxMb/);
      assert.match(found, /unknown command "Pause"/);
      assert.match(found, /answer: missing required key remove/);
      assert.doesNotMatch(found, /pause: /);
      assert.equal(await run.page.title(), 'vostal');
    } finally {
      await run.close();
    }
  });
});

describe('page language', () => {
  const cases = [
    { name: 'ko-KR before set-up', language: 'ko-KR', v: { configured: false }, lang: 'ko' },
    { name: 'es-ES before set-up', language: 'es-ES', v: { configured: false }, lang: 'es' },
    { name: 'ES before set-up', language: 'ES', v: { configured: false }, lang: 'es' },
    { name: 'pt-BR before set-up', language: 'pt-BR', v: { configured: false }, lang: 'en' },
    { name: 'an empty web view language', language: '', v: { configured: false }, lang: 'en' },
    { name: 'an unconfigured View never gives its lang', language: 'en-US', v: { configured: false, lang: 'es' }, lang: 'en' },
    { name: 'a configured View gives its lang', language: 'en-US', v: { lang: 'es' }, lang: 'es' },
    { name: 'a configured lang with no table keeps the page language', language: 'ko-KR', v: { lang: 'fr' }, lang: 'ko' },
    { name: 'constructor is no language', language: 'es-ES', v: { lang: 'constructor' }, lang: 'es' },
    { name: '__proto__ is no language', language: 'en-GB', v: { lang: '__proto__' }, lang: 'en' },
    { name: 'a navigator language of "co"', language: 'constructor', v: { configured: false }, lang: 'en' },
  ];
  const heading = { en: 'Where should the vostal folder be?', ko: 'vostal 폴더를 어디에 둘까요?', es: '¿Dónde quieres la carpeta vostal?' };
  const title = { en: 'Up to date', ko: '최신 상태', es: 'Al día' };

  for (const c of cases) {
    test(c.name, async () => {
      const run = await suite.open({ language: c.language, answers: { view: view({ status: status('UpToDate'), ...c.v }) } });
      assert.equal((await run.pageState()).lang, c.lang);
      assert.equal(await run.page.getAttribute('html', 'lang'), c.lang);
      if (c.v.configured === false) {
        assert.equal(await run.text('#s-folder-h'), heading[c.lang]);
      } else {
        assert.equal(await run.text('#state-title'), title[c.lang]);
      }
    });
  }

  test('a later View changes the language of every fixed text at once', async () => {
    const run = await suite.open({ answers: { view: view({ lang: 'en' }) } });
    assert.equal(await run.text('#to-settings'), 'Settings');
    run.answers.view = view({ lang: 'ko' });
    await run.focus();
    assert.equal(await run.text('#to-settings'), '설정');
    assert.equal(await run.page.getAttribute('html', 'lang'), 'ko');
  });
});

describe('choosing the screen', () => {
  const syncing = status('Syncing', { note: 'Looking for changes' });
  const cases = [
    { v: { configured: false, signed_in: true, started: true }, screen: 's-folder' },
    { v: { configured: true, signed_in: false, started: false }, screen: 's-signin' },
    { v: { configured: true, signed_in: true, started: false }, screen: 's-first', plans: 1 },
    { v: { configured: true, signed_in: false, started: true }, screen: 's-status', title: 'Signed out' },
    { v: { configured: true, signed_in: true, started: true }, screen: 's-status', title: 'Syncing…' },
  ];
  for (const c of cases) {
    const name = `configured ${c.v.configured}, signed in ${c.v.signed_in}, started ${c.v.started} → ${c.screen}`;
    test(name, async () => {
      const run = await suite.open({ answers: { view: view({ ...c.v, status: syncing }), first_plan: { send: 1, fetch: 2, same: 3, both: 0, odd: [] } } });
      assert.equal(await run.screen(), c.screen);
      assert.equal(run.count('first_plan'), c.plans || 0);
      if (c.title) assert.equal(await run.text('#state-title'), c.title);
    });
  }

  test('the status screen is drawn signed out while started without a sign-in, whatever the stored status', async () => {
    const run = await suite.open({ answers: { view: view({ signed_in: false, status: syncing }) } });
    assert.equal(await run.page.getAttribute('#state-dot', 'class'), 'pip signedout');
    assert.equal(await run.text('#state-title'), 'Signed out');
  });

  test('the settings screen stays through a refresh; a set-up screen ends it for good', async () => {
    const run = await suite.open({ answers: { view: view({ status: syncing }) } });
    await run.click('#to-settings');
    assert.equal(await run.screen(), 's-settings');
    assert.equal(run.count('view'), 1);

    // A sign-out noticed while settings is open refreshes, and the settings screen stays.
    await run.emit('status', status('SignedOut'));
    assert.equal(run.count('view'), 2);
    assert.equal(await run.screen(), 's-settings');

    // Set-up is incomplete again: the folder screen shows, and focus refreshes once more.
    run.answers.view = view({ configured: false, signed_in: false, started: false });
    await run.emit('status', status('SignedOut'));
    assert.equal(await run.screen(), 's-folder');
    assert.equal((await run.pageState()).inSettings, false);
    await run.focus();
    assert.equal(run.count('view'), 4);

    // Back on track: the status screen, with no stale settings screen in the way.
    run.answers.view = view({ status: syncing });
    await run.focus();
    assert.equal(await run.screen(), 's-status');
  });

  test('Back leaves settings and refreshes', async () => {
    const run = await suite.open({ answers: { view: view({ status: syncing }) } });
    await run.click('#to-settings');
    await run.click('#set-back');
    assert.equal(await run.screen(), 's-status');
    assert.equal(run.count('view'), 2);
  });

  test('out-of-order answers of "view" never throw and end on the last arrival', async () => {
    const first = deferred();
    const second = deferred();
    const queue = [first.promise, second.promise];
    const run = await suite.open({ answers: { view: () => queue.shift() } });
    await run.focus();
    assert.equal(run.count('view'), 2);
    assert.equal(await run.screen(), null);

    second.answer(view({ status: status('UpToDate') }));
    await run.settle();
    assert.equal(await run.screen(), 's-status');
    assert.equal(await run.text('#state-title'), 'Up to date');

    first.answer(view({ started: false }));
    await run.settle();
    assert.equal(await run.screen(), 's-first');
    assert.equal(run.count('first_plan'), 1);
  });

  test('a refused "view" changes nothing and the next focus tries again', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    run.answers.view = refuse('This app is not set up yet.');
    await run.focus();
    assert.equal(await run.screen(), 's-status');
    assert.equal(await run.text('#state-title'), 'Up to date');
    run.answers.view = view({ started: false });
    await run.focus();
    assert.equal(await run.screen(), 's-first');
  });
});

describe('events and focus', () => {
  test('"status" before the first View changes nothing', async () => {
    const pending = deferred();
    const run = await suite.open({ answers: { view: () => pending.promise } });
    await run.emit('status', status('UpToDate'));
    assert.equal(await run.screen(), null);
    assert.equal(await run.text('#state-title'), '');
    assert.equal((await run.pageState()).hasView, false);
    pending.answer(view({ configured: false }));
    await run.settle();
    assert.equal(await run.screen(), 's-folder');
  });

  test('"status" while set-up is incomplete changes nothing', async () => {
    for (const v of [{ configured: false, started: false }, { signed_in: false, started: false }, { started: false }]) {
      const run = await suite.open({ answers: { view: view(v), first_plan: { send: 0, fetch: 0, same: 0, both: 0, odd: [] } } });
      const screen = await run.screen();
      await run.emit('status', status('Attention', { note: 'Something broke' }));
      await run.emit('status', status('SignedOut'));
      assert.equal(await run.screen(), screen);
      assert.equal(await run.text('#state-title'), '');
      assert.equal(run.count('view'), 1);
      await suite.done(run);
    }
  });

  test('SignedOut while signed in asks "view" once more and draws nothing itself', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    const later = deferred();
    run.answers.view = () => later.promise;
    await run.emit('status', status('SignedOut', { note: 'This computer is signed out of vostal. Sign in again.' }));
    assert.equal(run.count('view'), 2);
    assert.equal(await run.text('#state-title'), 'Up to date');
    later.answer(view({ signed_in: false, status: status('SignedOut') }));
    await run.settle();
    assert.equal(await run.text('#state-title'), 'Signed out');
    assert.equal(run.count('view'), 2);
  });

  test('"status" draws at once, and SignedOut while signed out is drawn without asking', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    await run.emit('status', status('Offline'));
    assert.equal(await run.text('#state-title'), 'No connection');
    assert.equal(await run.page.getAttribute('#state-dot', 'class'), 'pip offline');
    await run.emit('status', status('Nonsense'));
    assert.equal(await run.text('#state-title'), 'Syncing…');
    assert.equal(run.count('view'), 1);
  });

  test('"status" while settings is open redraws the hidden status screen only', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    await run.click('#to-settings');
    await run.emit('status', status('Attention', { report: report({ held: 2 }) }));
    assert.equal(await run.screen(), 's-settings');
    assert.equal(await run.text('#state-title'), 'Needs your attention');
    assert.equal(run.count('view'), 1);
  });

  test('focus refreshes, except while settings is open', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    await run.focus();
    assert.equal(run.count('view'), 2);
    await run.click('#to-settings');
    const before = run.log.length;
    await run.focus();
    await run.focus();
    assert.equal(run.log.length, before);
  });

  test('"update" shows and hides the update line, and its link opens the download page', async () => {
    const run = await suite.open({ answers: { view: view({ status: status('UpToDate') }) } });
    assert.equal(await run.visible('#update-line'), false);
    await run.emit('update', '0.3.0');
    assert.equal(await run.visible('#update-line'), true);
    assert.equal(await run.text('#update-line'), 'A new version of vostal is ready. Download');
    await run.click('#update-line button');
    assert.deepEqual(run.calls('open_download'), [undefined]);
    await run.emit('update', null);
    assert.equal(await run.visible('#update-line'), false);
    await run.emit('update', '');
    assert.equal(await run.visible('#update-line'), false);
    // A click anywhere else opens nothing.
    await run.click('#state');
    assert.equal(run.count('open_download'), 1);
  });

  test('a View with an update shows the line at once; a refused download shows nothing', async () => {
    const run = await suite.open({ answers: { view: view({ update: '0.3.0', status: status('UpToDate') }), open_download: refuse('no browser') } });
    assert.equal(await run.visible('#update-line'), true);
    await run.click('#update-line button');
    assert.equal(run.count('open_download'), 1);
    assert.equal(await run.screen(), 's-status');
  });

  test('"update" while started and signed out keeps the signed-out drawing', async () => {
    const run = await suite.open({ answers: { view: view({ signed_in: false, status: status('Syncing') }) } });
    assert.equal(await run.text('#state-title'), 'Signed out');
    await run.emit('update', '0.3.0');
    assert.equal(await run.text('#state-title'), 'Signed out');
    assert.equal(await run.visible('#update-line'), true);
  });

  test('"update" before the first View is ignored', async () => {
    const pending = deferred();
    const run = await suite.open({ answers: { view: () => pending.promise } });
    await run.emit('update', '0.3.0');
    pending.answer(view({ status: status('UpToDate') }));
    await run.settle();
    assert.equal(await run.visible('#update-line'), false);
  });
});
