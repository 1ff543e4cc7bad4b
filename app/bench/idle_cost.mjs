// Idle cost of the started, up-to-date program: a 10,000-file folder that does not change, watched
// for 60 s. Prints the CPU time the program and its web processes used and every request the fake
// drive received meanwhile, by route. A benchmark to run by hand (scripts/idle-cost), not a test.
import fs from 'node:fs';
import path from 'node:path';

import { World, waitFor } from '../tests/e2e/world.mjs';

const FILES = Number(process.env.VOSTAL_BENCH_FILES || 10_000);
const SECONDS = Number(process.env.VOSTAL_BENCH_SECONDS || 60);
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat on Linux

// utime + stime of a process and of its descendants still running, in ticks.
function cpuTicks(pid) {
  let total = 0;
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(entry) === pid) total += Number(fields[11]) + Number(fields[12]);
    else if (Number(fields[1]) === pid) children.push(Number(entry));
  }
  for (const child of children) total += cpuTicks(child);
  return total;
}

const world = await World.make('idle-cost');
try {
  const text = (i) => `file ${i}\n`;
  const name = (i) => `set-${String(Math.floor(i / 500)).padStart(2, '0')}/file-${String(i).padStart(5, '0')}.txt`;
  const hourAgo = new Date(Date.now() - 3600_000);
  for (let i = 0; i < FILES; i += 1) {
    await world.drive.put(name(i), text(i));
    const full = path.join(world.folder, name(i));
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, text(i));
    fs.utimesSync(full, hourAgo, hourAgo);
  }
  const page = await world.start();
  const step = 'idle cost';
  await waitFor(step, 'the folder screen', async () => (await world.screen()) === 's-folder');
  await page.type('#folder', world.folder);
  await page.click('#folder-go');
  await waitFor(step, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
  await page.click('#signin');
  await waitFor(step, 'the first plan', () => page.displayed('#first-go'), { limit: 300_000 });
  await page.click('#first-go');
  await waitFor(step, '"Up to date"', async () => (await page.text('#state-title')) === 'Up to date', {
    limit: 600_000,
  });
  // From here on nothing is asked of the driver, so the page is left alone.

  await world.drive.clearLog();
  const before = cpuTicks(world.pid);
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  const used = (cpuTicks(world.pid) - before) / TICKS;
  const elapsed = (Date.now() - started) / 1000;
  const { total, routes } = await world.drive.requests();

  console.log(`idle cost: ${FILES} files, up to date, watched for ${elapsed.toFixed(1)} s`);
  console.log(`  CPU: ${used.toFixed(2)} s = ${((100 * used) / elapsed).toFixed(2)} % of one CPU (program and its web processes)`);
  console.log(`  requests to the drive: ${total}`);
  for (const [route, count] of Object.entries(routes)) console.log(`    ${route}: ${count}`);
} finally {
  await world.close();
}
