// The sync library's English texts that the page recognises, checked against the library's own table of
// them, which the build writes as JSON: a progress note, a reason, a state name or a wait that the page
// compares with must be one that the sync side writes, letter for letter, or the page would quietly stop
// translating it; and each of them must be one that the page words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { UI_DIR, pageSuite, view } from './harness.mjs';

const suite = pageSuite();
const TABLE = process.env.VOSTAL_SHOWN_TEXTS || path.resolve(UI_DIR, '..', 'build', 'generated', 'shown_texts.json');

const sorted = (list) => [...list].sort();

test('the texts the page recognises are the sync side\'s table, no more and no less', async () => {
  assert.ok(fs.existsSync(TABLE), `no ${TABLE}: build the target vostal_shown_texts first`);
  const table = JSON.parse(fs.readFileSync(TABLE, 'utf8'));

  const run = await suite.open({ answers: { view: view() } });
  const known = await run.page.evaluate(() => window.__vostalFake.helpers().recognised);

  assert.deepEqual(sorted(Object.keys(known.NOTES)), sorted(table.notes), 'progress notes');
  assert.deepEqual(sorted(known.NOTE_STARTS.map(([start]) => start)), sorted(table.note_starts), 'progress note starts');
  assert.deepEqual(sorted(Object.keys(known.REASONS)), sorted(table.reasons), 'reasons');
  assert.deepEqual(sorted(known.REASON_STARTS.map(([start]) => start)), sorted(table.reason_starts), 'reason starts');
  assert.deepEqual(sorted(Object.keys(known.STATE_KEYS)), sorted(table.states), 'state names');
  assert.deepEqual(sorted([...Object.keys(known.WAITS), 'every', 'hours']), sorted(table.waits), 'waits');

  // The lists hold what the page is meant to know, so an empty table cannot pass.
  assert.deepEqual(Object.keys(known.REASONS).length + known.REASON_STARTS.length, 6);
  assert.deepEqual(Object.keys(known.STATE_KEYS).length, 7);
});
