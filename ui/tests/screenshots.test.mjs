// Pictures of the set-up screens in every language, light and dark, at the window's size, for a person to
// look at; and the one thing a picture would show at a glance: nothing spills out sideways.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { SHOTS_DIR, pageSuite, refuse, view } from './harness.mjs';

const suite = pageSuite();

const SCREENS = {
  's-folder': { language: true, view: { configured: false, suggested: '/home/ana/vostal' } },
  's-signin': { view: { signed_in: false, started: false } },
  's-first': { view: { started: false } },
  // The chosen folder can no longer be written: back at the folder step, with its error.
  's-folder-unusable': { screen: 's-folder', view: { started: false, folder: '/home/ana/ro' }, firstPlan: refuse('folder') },
};
const PLAN = { send: 1284, fetch: 37, same: 20511, both: 2, odd: [] };

for (const colorScheme of ['light', 'dark']) {
  for (const [language, lang] of [['en-US', 'en'], ['ko-KR', 'ko'], ['es-ES', 'es']]) {
    test(`set-up screens in ${lang}, ${colorScheme}`, async () => {
      for (const [name, c] of Object.entries(SCREENS)) {
        const run = await suite.open({
          colorScheme,
          language,
          answers: { view: view({ lang, ...c.view }), first_plan: c.firstPlan ?? PLAN },
        });
        assert.equal(await run.screen(), c.screen ?? name);
        const size = await run.page.evaluate(() => ({
          width: window.innerWidth,
          height: window.innerHeight,
          spill: [...document.querySelectorAll('body *')]
            .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
            .map((e) => e.id || e.tagName),
          background: getComputedStyle(document.body).backgroundColor,
        }));
        assert.equal(size.width, 440);
        assert.equal(size.height, 620);
        assert.deepEqual(size.spill, []);
        assert.equal(size.background, colorScheme === 'dark' ? 'rgb(22, 22, 23)' : 'rgb(250, 250, 246)');
        const file = path.join(SHOTS_DIR, `${name}-${lang}-${colorScheme}.png`);
        await run.screenshot(file);
        assert.ok(fs.statSync(file).size > 0);
        await suite.done(run);
      }
    });
  }
}
