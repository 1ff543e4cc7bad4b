// The sign-in without a browser, end to end: started again once its button comes back, its address
// copied from the page and opened elsewhere, then a minute of syncing with the window kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { World, sidesEqual, upToDate, waitFor, writeLocal } from './world.mjs';

const DRIVE_FIRST = {
  'docs/plan.txt': 'the plan, as the drive had it\n',
  'photos/list.txt': 'beach.jpg\n',
};
const LOCAL_FIRST = {
  'letter.txt': 'dear drive\n',
  'work/report.txt': 'figures\n',
};

// No browser at all: the person copies the address from the page (a triple-click selects it; done
// twice, as people do) and opens it in a browser elsewhere. Then the window must stay through the
// first minute of syncing (VOSTAL_E2E_WATCH_SECONDS), with no heap check of the web engine failing.
describe('vostal end to end: no browser, the address copied and opened elsewhere, then syncing', () => {
  let world;
  let page;
  const watchSeconds = Number(process.env.VOSTAL_E2E_WATCH_SECONDS || 60);

  before(async () => {
    world = await World.make('copied-address', { lang: 'en' });
    for (const [file, text] of Object.entries(DRIVE_FIRST)) await world.drive.put(file, text);
    for (const [file, text] of Object.entries(LOCAL_FIRST)) writeLocal(world, file, text, { earlier: true });
    fs.writeFileSync(path.join(world.runDir, 'browser-down'), '');
    page = await world.start();
  });

  after(async () => {
    await world?.close();
  });

  test('signing in again, copying the address and syncing keep the window', async () => {
    const name = 'copied address';
    const notOpened = () => (world.readRun('opened.log').match(/^not opened: http/gm) || []).length;
    await waitFor(name, 'the folder screen', async () => (await world.screen()) === 's-folder');
    await page.type('#folder', world.folder);
    await page.click('#folder-go');
    await waitFor(name, 'the sign-in screen', async () => (await world.screen()) === 's-signin');

    await page.click('#signin');
    await waitFor(name, 'the browser to be asked, and not come up', () => notOpened() === 1);
    const first = await waitFor(name, 'the sign-in address on the page', async () =>
      (await page.displayed('#signin-where')) && page.text('#signin-addr'));
    await waitFor(name, 'the sign-in button to be pressable again', async () =>
      page.script("return !document.getElementById('signin').disabled;"), { limit: 40_000 });
    await page.click('#signin');
    await waitFor(name, 'the browser to be asked again', () => notOpened() === 2);
    const address = await waitFor(name, 'the new sign-in address on the page', async () => {
      const shown = (await page.displayed('#signin-where')) && (await page.text('#signin-addr'));
      const asked = world.readRun('opened.log').split('\n');
      return shown && shown !== first && asked.includes(`not opened: ${shown}`) && shown;
    });
    assert.ok(address.startsWith(`${world.drive.account}/oauth/authorize?`), address);

    for (let copy = 0; copy < 2; copy++) {
      await page.tripleClick('#signin-addr');
      assert.ok((await page.script('return window.getSelection().toString();')).includes(address),
        'the triple-click selects the address');
      await page.withControl('c');
    }
    // Pasted into a browser elsewhere, which follows the address to the end of the sign-in.
    const pasted = await waitFor(name, 'the address on the clipboard', async () => {
      const text = await world.clipboard();
      return text.includes(address) && text;
    });
    const opened = /https?:\/\/\S+/.exec(pasted)[0];
    assert.equal(opened, address);
    await fetch(opened, { redirect: 'follow' }).then((response) => response.text());
    await waitFor(name, 'the first plan', async () => page.displayed('#first-counts'), { limit: 30_000 });
    assert.equal(await page.displayed('#signin-err'), false);
    await world.shot('copied-address-1-first-plan');

    await page.click('#first-go');
    await waitFor(name, 'the status screen to say "Up to date"', async () =>
      (await world.screen()) === 's-status' && upToDate(page), { limit: 30_000 });
    await waitFor(name, 'both sides to hold every file', () => sidesEqual(world));
    const until = Date.now() + watchSeconds * 1000;
    while (Date.now() < until) {
      assert.ok(world.alive(), `the program ended (status ${world.exitStatus()}) while syncing:\n${world.output().slice(-4000)}`);
      assert.equal(await world.screen(), 's-status');
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    assert.doesNotMatch(world.output(), /pas panic|CRITICAL/);
    await world.shot('copied-address-2-syncing');
  });
});
