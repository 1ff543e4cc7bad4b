// The whole program end to end: the real window and page driven through WebDriver, the real sync
// worker against the fake drive. Each step is checked on screen and on disk, in order; a failed
// step skips the rest.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { World, localFiles, mountedAt, sha256, sidesEqual, upToDate, waitFor, writeLocal } from './world.mjs';

const DRIVE_FIRST = {
  'docs/plan.txt': 'the plan, as the drive had it\n',
  'docs/notes/week.txt': 'monday tuesday\n',
  'photos/list.txt': 'beach.jpg\n',
};
const LOCAL_FIRST = {
  'letter.txt': 'dear drive\n',
  'work/report.txt': 'figures\n',
};

// Runs the steps in order; once one fails the later ones are skipped, saying which failed.
function steps() {
  let failed = null;
  return (name, body) =>
    test(name, async (t) => {
      if (failed) {
        t.skip(`skipped: "${failed}" failed`);
        return;
      }
      try {
        await body();
      } catch (error) {
        failed = name;
        throw error;
      }
    });
}

describe('vostal end to end, in English', () => {
  let world;
  let page;
  let sendDelay = 0;
  const step = steps();

  before(async () => {
    world = await World.make('en', { lang: 'en' });
    for (const [file, text] of Object.entries(DRIVE_FIRST)) await world.drive.put(file, text);
    for (const [file, text] of Object.entries(LOCAL_FIRST)) writeLocal(world, file, text, { earlier: true });
    page = await world.start();
  });

  after(async () => {
    await world?.close();
  });

  step('1 first start: folder, sign-in, first plan, start, up to date', async () => {
    const name = '1 first start';
    await waitFor(name, 'the folder screen', async () => (await world.screen()) === 's-folder');
    assert.equal(await page.text('#s-folder-h'), 'Where should the vostal folder be?');
    await world.shot('1-1-folder');

    await page.type('#folder', world.folder);
    await page.click('#folder-go');
    await waitFor(name, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
    const config = world.config();
    assert.equal(config.root, world.folder);
    assert.equal(config.lang, 'en');
    assert.equal(config.server, world.drive.server);
    await world.shot('1-2-sign-in');

    await page.click('#signin');
    await waitFor(name, 'the first plan with its counts', async () => page.displayed('#first-counts'));
    assert.ok(fs.existsSync(path.join(world.state, 'tokens.json')), 'tokens.json was written by the sign-in');
    assert.equal(await page.text('#c-send'), String(Object.keys(LOCAL_FIRST).length));
    assert.equal(await page.text('#c-fetch'), String(Object.keys(DRIVE_FIRST).length));
    assert.equal(await page.text('#c-same'), '0');
    // The plan moved nothing.
    assert.equal((await world.drive.files()).size, Object.keys(DRIVE_FIRST).length);
    await world.shot('1-3-first-plan');

    await page.click('#first-go');
    await waitFor(name, 'the status screen to say "Up to date"', async () =>
      (await world.screen()) === 's-status' && upToDate(page), { limit: 30_000 });
    const both = await waitFor(name, 'both sides to hold every file', () => sidesEqual(world));
    for (const file of [...Object.keys(DRIVE_FIRST), ...Object.keys(LOCAL_FIRST)]) assert.ok(both.has(file), file);
    await world.shot('1-4-up-to-date');
  });

  step('2 changes on either side arrive without a click', async () => {
    const name = '2 changes travel';
    const begun = Date.now();
    writeLocal(world, 'from-here.txt', 'written on this computer\n');
    await waitFor(name, 'from-here.txt to reach the drive', async () =>
      (await world.drive.files()).get('from-here.txt') === sha256('written on this computer\n'));
    sendDelay = Date.now() - begun;

    await world.drive.put('docs/from-there.txt', 'written on another computer\n');
    await waitFor(name, 'docs/from-there.txt to arrive in the folder', () =>
      localFiles(world.folder).get('docs/from-there.txt') === sha256('written on another computer\n'));
    await waitFor(name, 'both sides equal and "Up to date"', async () => (await sidesEqual(world)) && upToDate(page));
    await world.shot('2-changes');
  });

  step('3 pause for an hour, nothing sent; resume sends', async () => {
    const name = '3 pause';
    await page.click('#pause');
    await page.click('#pause-for [data-how="hour"]');
    await waitFor(name, 'the page to say "Paused"', async () => (await page.text('#state-title')) === 'Paused');
    assert.match(await page.text('#state-note'), /^Until /);
    assert.equal(await page.text('#pause'), 'Resume');
    await waitFor(name, 'the tray to say "Paused" and offer "Resume"', async () => {
      const labels = await world.trayLabels();
      return labels.includes('Paused') && labels.includes('Resume') && labels;
    });
    await world.shot('3-1-paused');

    writeLocal(world, 'while-paused.txt', 'not sent while paused\n');
    // Twice the time a file took to travel in step 2, and at least three seconds.
    const quiet = Math.max(3000, 2 * sendDelay);
    await new Promise((resolve) => setTimeout(resolve, quiet));
    assert.equal((await world.drive.files()).has('while-paused.txt'), false, 'a file was sent while paused');

    await page.click('#pause');
    await waitFor(name, 'while-paused.txt to reach the drive after resuming', async () =>
      (await world.drive.files()).get('while-paused.txt') === sha256('not sent while paused\n'));
    await waitFor(name, '"Up to date" again', () => upToDate(page));
    await waitFor(name, 'the tray to offer pausing again', async () => !(await world.trayLabels()).includes('Resume'));
    await world.shot('3-2-resumed');
  });

  step('4 settings: a further folder pair, speed limits and the schedule', async () => {
    const name = '4 settings';
    const documents = path.join(world.home, 'Documents');
    fs.mkdirSync(documents, { recursive: true });
    fs.writeFileSync(path.join(documents, 'paper.txt'), 'a paper in Documents\n');

    await page.click('#to-settings');
    await waitFor(name, 'the settings screen, filled', async () =>
      (await world.screen()) === 's-settings' && page.script("return !document.getElementById('set-blocks').disabled;"));

    fs.writeFileSync(world.answers, documents + '\n');
    await page.click('#pair-add');
    await waitFor(name, 'the new pair in the list', async () => (await page.text('#pairs')).includes(documents));
    const pair = world.config().folders.find((p) => p.local === documents);
    assert.ok(pair, 'config.json holds the pair');
    await waitFor(name, "the pair's file to reach its place in the drive", async () =>
      (await world.drive.files()).get(`${pair.there}/paper.txt`) === sha256('a paper in Documents\n'));

    await page.choose('#lim-up', '500');
    await page.choose('#lim-down', '1000');
    await waitFor(name, 'config.json to hold the speed limits', () => {
      const config = world.config();
      return config.up_kbps === 500 && config.down_kbps === 1000;
    });

    await page.choose('#when', 'every:60');
    await waitFor(name, 'config.json to hold the schedule', () => {
      const { when } = world.config();
      return when.mode === 'every' && when.every === 60;
    });
    await world.shot('4-settings');

    // The worker follows the schedule: the status screen names the next sync.
    await page.click('#set-back');
    await waitFor(name, 'the status screen to name the next sync', async () =>
      (await page.text('#state-note')).startsWith('Next sync:'), { limit: 30_000 });
    await world.shot('4-next-sync');

    // Back to syncing at once, and no limits, for the steps after this one.
    await page.click('#to-settings');
    await waitFor(name, 'the settings screen again', async () =>
      page.script("return !document.getElementById('set-blocks').disabled;"));
    await page.choose('#when', 'now');
    await page.choose('#lim-up', '0');
    await page.choose('#lim-down', '0');
    await waitFor(name, 'config.json back to syncing at once', () => {
      const config = world.config();
      return config.when.mode === 'now' && config.up_kbps === 0 && config.down_kbps === 0;
    });
    // Files on demand, on since the first run where this machine can mount the folder, goes off
    // here: every file comes to the disk and the folder is a plain one for the steps after this.
    if (await page.displayed('#od-box')) {
      assert.equal(world.config().on_demand, true, 'a new set-up starts with files on demand');
      await page.click('#ondemand');
      await waitFor(name, 'config.json to hold files on demand off', () => world.config().on_demand === false);
    }
    await page.click('#set-back');
    await waitFor(name, '"Up to date"', () => upToDate(page), { limit: 30_000 });
    await waitFor(name, 'a plain folder', () => !mountedAt(world.folder), { limit: 30_000 });
  });

  step('5 many files removed in the drive: the question, and restore', async () => {
    const name = '5 held removals';
    const bulk = Array.from({ length: 12 }, (_, i) => `bulk/item-${String(i).padStart(2, '0')}.txt`);
    for (const file of bulk) await world.drive.put(file, `item ${file}\n`);
    await waitFor(name, 'the bulk files to arrive', () => {
      const local = localFiles(world.folder);
      return bulk.every((file) => local.has(file));
    });
    await waitFor(name, '"Up to date"', () => upToDate(page));

    for (const file of bulk) await world.drive.remove(file);
    await waitFor(name, 'the held-removal question', async () => page.displayed('#ask'), { limit: 30_000 });
    assert.match(await page.text('#ask-text'), /^12 files were removed in vostal\./);
    const local = localFiles(world.folder);
    assert.ok(bulk.every((file) => local.has(file)), 'held files were removed from this computer');
    await world.shot('5-1-question');

    await page.click('#ask-keep');
    await waitFor(name, 'the removed files back in the drive', async () => {
      const drive = await world.drive.files();
      return bulk.every((file) => drive.get(file) === sha256(`item ${file}\n`));
    }, { limit: 30_000 });
    await waitFor(name, 'the question gone and "Up to date"', async () => !(await page.displayed('#ask')) && upToDate(page));
    await world.shot('5-2-restored');
  });

  step('6 sign out, then sign in again and go on syncing', async () => {
    const name = '6 sign out';
    await page.click('#signout');
    await waitFor(name, 'the page to say "Signed out"', async () => (await page.text('#state-title')) === 'Signed out');
    assert.equal(fs.existsSync(path.join(world.state, 'tokens.json')), false, 'tokens.json is still there');
    assert.ok(await page.displayed('#signin-again'));
    await world.shot('6-1-signed-out');

    await page.click('#signin-again');
    await waitFor(name, 'tokens.json again', () => fs.existsSync(path.join(world.state, 'tokens.json')));
    await waitFor(name, '"Up to date" after signing in again', () => upToDate(page), { limit: 30_000 });
    writeLocal(world, 'after-sign-in.txt', 'syncing goes on\n');
    await waitFor(name, 'after-sign-in.txt to reach the drive', async () =>
      (await world.drive.files()).get('after-sign-in.txt') === sha256('syncing goes on\n'));
    await world.shot('6-2-signed-in-again');

    // Files on demand on again: the folder is served through its mount, with the same files.
    await page.click('#to-settings');
    await waitFor(name, 'the settings screen', async () =>
      page.script("return !document.getElementById('set-blocks').disabled;"));
    if (await page.displayed('#od-box')) {
      await page.click('#ondemand');
      await waitFor(name, 'config.json to hold files on demand on', () => world.config().on_demand === true);
      await page.click('#set-back');
      await waitFor(name, 'the folder mounted again', () => mountedAt(world.folder), { limit: 30_000 });
      await waitFor(name, '"Up to date"', () => upToDate(page), { limit: 30_000 });
      assert.equal(localFiles(world.folder).get('after-sign-in.txt'), sha256('syncing goes on\n'));
    } else {
      await page.click('#set-back');
    }
  });

  step('7 quit from the tray menu', async () => {
    const name = '7 quit';
    await world.trayClick('Quit vostal');
    const status = await waitFor(name, 'the program to end', () => world.exitStatus() !== null && world.exitStatus() + 1,
      { limit: 5000 });
    assert.equal(status - 1, 0, 'the program ended with a failure status');
    assert.equal(world.alive(), false);
    assert.equal(mountedAt(world.folder), false, 'quitting leaves the folder mounted');
  });
});

// A browser that does not come up: the sign-in screen shows the address, and after a while its
// button starts the sign-in again, which ends the first one's wait.
describe('vostal end to end: a sign-in whose browser does not come up', () => {
  let world;
  let page;
  const down = () => path.join(world.runDir, 'browser-down');

  before(async () => {
    world = await World.make('browser-down', { lang: 'en' });
    fs.writeFileSync(down(), '');
    page = await world.start();
  });

  after(async () => {
    await world?.close();
  });

  test('the address shows, the button comes back, and starting again signs in once', async () => {
    const name = 'browser down';
    await waitFor(name, 'the folder screen', async () => (await world.screen()) === 's-folder');
    await page.type('#folder', world.folder);
    await page.click('#folder-go');
    await waitFor(name, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
    await page.click('#signin');
    const address = await waitFor(name, 'the sign-in address on the page', async () =>
      (await page.displayed('#signin-where')) && page.text('#signin-addr'));
    assert.ok(address.startsWith(`${world.drive.account}/oauth/authorize?`), address);
    assert.equal(await page.text('#signin-where-why'), 'No browser opened? Open this address in one:');
    assert.equal(await page.script("return document.getElementById('signin').disabled;"), true);
    // A triple-click takes the address alone, to copy into a browser.
    await page.tripleClick('#signin-addr');
    assert.equal(await page.script('return window.getSelection().toString();'), address);
    await waitFor(name, 'the browser to be asked, and not come up', () =>
      /^not opened: http/.test(world.readRun('opened.log')));
    await world.shot('browser-down-1-address');

    await waitFor(name, 'the sign-in button to be pressable again', async () =>
      page.script("return !document.getElementById('signin').disabled;"), { limit: 40_000 });
    fs.rmSync(down());
    await page.click('#signin');
    await waitFor(name, 'the first plan', async () => page.displayed('#first-counts'), { limit: 30_000 });
    assert.equal(await page.displayed('#signin-err'), false);
    assert.ok(fs.existsSync(path.join(world.state, 'tokens.json')));
    const { routes } = await world.drive.requests();
    assert.equal(routes['/oauth/register'], 2, 'each sign-in registers');
    assert.equal(routes['/oauth/token'], 1, 'one code was exchanged');
    await world.shot('browser-down-2-first-plan');
  });
});

// No browser at all: xdg-open says it failed, and the sign-in screen says so at once.
describe('vostal end to end: a sign-in where xdg-open fails', () => {
  let world;
  let page;

  before(async () => {
    world = await World.make('no-browser', { lang: 'en' });
    fs.writeFileSync(path.join(world.runDir, 'no-browser'), '');
    page = await world.start();
  });

  after(async () => {
    await world?.close();
  });

  test('the page says that the browser could not be opened, beside the address', async () => {
    const name = 'no browser';
    await waitFor(name, 'the folder screen', async () => (await world.screen()) === 's-folder');
    await page.type('#folder', world.folder);
    await page.click('#folder-go');
    await waitFor(name, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
    await page.click('#signin');
    await waitFor(name, 'xdg-open to fail', () => /^failed to open: http/.test(world.readRun('opened.log')));
    await waitFor(name, 'the text for an opener that failed', async () =>
      (await page.displayed('#signin-where'))
      && (await page.text('#signin-where-why')) === 'The browser could not be opened. Open this address in one:',
    { limit: 5000 });
    assert.ok((await page.text('#signin-addr')).startsWith(`${world.drive.account}/oauth/authorize?`));
    await world.shot('no-browser-1-address');
  });
});

// The first-run screens in the other two languages, up to the first plan.
for (const lang of ['ko', 'es']) {
  describe(`vostal's first run in ${lang}`, () => {
    let world;
    let page;

    before(async () => {
      world = await World.make(lang, { lang });
      await world.drive.put('docs/plan.txt', 'plan\n');
      writeLocal(world, 'letter.txt', 'letter\n', { earlier: true });
      page = await world.start();
    });

    after(async () => {
      await world?.close();
    });

    test(`first-run screens in ${lang}`, async () => {
      const name = `first run (${lang})`;
      await waitFor(name, 'the folder screen', async () => (await world.screen()) === 's-folder');
      assert.equal(await page.script('return document.documentElement.lang;'), lang);
      await world.shot(`first-run-${lang}-1-folder`);
      await page.type('#folder', world.folder);
      await page.click('#folder-go');
      await waitFor(name, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
      assert.equal(world.config().lang, lang);
      await world.shot(`first-run-${lang}-2-sign-in`);
      await page.click('#signin');
      await waitFor(name, 'the first plan', async () => page.displayed('#first-counts'));
      const counts = await page.script("return ['c-send','c-fetch','c-same','c-both'].map((id) => document.getElementById(id).textContent).join(' ');");
      assert.equal(counts.split(' ').slice(0, 3).join(' '), '1 1 0', `first plan counts (send fetch same both): ${counts}`);
      await world.shot(`first-run-${lang}-3-first-plan`);
    });
  });
}
