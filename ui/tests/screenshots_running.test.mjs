// Pictures of the status screen in each state and of the whole settings screen, in every language, light
// and dark, for a person to look at; and what a picture would show at a glance: nothing spills out sideways.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { SHOTS_DIR, pageSuite, report, settings, status, view } from './harness.mjs';

const suite = pageSuite();

const NOW = new Date('2026-06-10T10:00:00Z');
const at = (iso) => Math.floor(new Date(iso).getTime() / 1000);

const HELD = report({
  sent: 12, fetched: 3, same: 20511, held: 31, held_in: 4,
  odd: [['Notes/a:b.txt', "This name can't be used on this computer."], ['Photos/IMG_0001.JPG', "A file here has the same name in other capitals (Photos/img_0001.jpg). This computer can't hold both."]],
  problems: [['Work/report.pdf', 'vostal answered 503: busy']],
});

const STATES = {
  syncing: { status: status('Syncing', { note: 'Fetching Photos/2026/summer/beach.jpg' }), update: '2026-12-01T00:00:00Z' },
  up: { status: status('UpToDate', { report: report({ sent: 2, same: 1840 }), wait: { why: 'every', at: at('2026-06-10T11:00:00Z'), from: 1, to: 6 } }) },
  offline: { status: status('Offline', { note: 'No connection to vostal (timeout).' }) },
  paused: { status: status('Paused'), paused: true, pause_until: at('2026-06-11T06:00:00Z') },
  signedout: { status: status('SignedOut'), signed_in: false },
  attention: { status: status('Attention', { report: HELD }) },
  waiting: { status: status('Waiting', { wait: { why: 'hours', at: null, from: 1, to: 6 } }) },
};

const SETTINGS = settings({
  root: '/home/ana/vostal',
  folders: [
    { path: 'Desk', size: 7.5 * 1024 ** 3, files: 48211 },
    { path: 'Desk/Photos', size: 6 * 1024 ** 3, files: 40110 },
    { path: 'Desk/Projects', size: 1.2 * 1024 ** 3, files: 8100 },
    { path: 'Laptop', size: 300 * 1024 ** 2, files: 1200 },
    { path: 'Laptop/Music', size: 300 * 1024 ** 2, files: 1200 },
    { path: 'Shared', size: 0, files: 0 },
  ],
  skip: ['Desk/Projects', 'Laptop'],
  computers: ['Laptop'],
  pairs: [
    { id: 'a1b2c3d4e5f6', local: '/home/ana/Documents', there: 'Desk/Documents', backup: false },
    { id: 'f6e5d4c3b2a1', local: '/home/ana/Pictures/Camera roll with a long name', there: 'Desk/Camera roll with a long name', backup: true },
  ],
  up_kbps: 500,
  down_kbps: 0,
  rules: { types: ['iso', 'tmp'], names: ['build', 'node_modules'], max_mb: 4000 },
  when: { mode: 'hours', every: 60, from: 22, to: 6 },
  battery: true,
  alerts: true,
  login: true,
  on_demand: false,
  update: '2026-12-01T00:00:00Z',
});

const LANGUAGES = [['en-US', 'en'], ['ko-KR', 'ko'], ['es-ES', 'es']];

async function spill(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('body *')]
    .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5)
    .map((e) => e.id || e.className || e.tagName));
}

for (const colorScheme of ['light', 'dark']) {
  for (const [locale, lang] of LANGUAGES) {
    test(`status and settings screens in ${lang}, ${colorScheme}`, async () => {
      const run = await suite.open({ colorScheme, locale, now: NOW, answers: { settings: SETTINGS } });
      for (const [name, s] of Object.entries(STATES)) {
        const { status: st, ...over } = s;
        run.answers.view = view({ lang, status: st, others: ['/home/ana/Documents', '/home/ana/Pictures/Camera roll with a long name'], ...over });
        await run.load();
        assert.equal(await run.screen(), 's-status', name);
        assert.deepEqual(await spill(run), [], name);
        const file = path.join(SHOTS_DIR, `s-status-${name}-${lang}-${colorScheme}.png`);
        await run.screenshot(file);
        assert.ok(fs.statSync(file).size > 0);
      }

      // The settings screen whole: the window made as tall as its content, then put back.
      await run.click('#to-settings');
      assert.equal(await run.screen(), 's-settings');
      assert.deepEqual(await spill(run), []);
      const height = await run.page.evaluate(() => document.querySelector('header').offsetHeight + document.querySelector('main').scrollHeight);
      await run.page.setViewportSize({ width: 440, height: Math.ceil(height) });
      try {
        const file = path.join(SHOTS_DIR, `s-settings-${lang}-${colorScheme}.png`);
        await run.screenshot(file);
        assert.ok(fs.statSync(file).size > 0);
      } finally {
        await run.page.setViewportSize({ width: 440, height: 620 });
      }
    });
  }
}
