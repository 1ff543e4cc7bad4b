// What the started, up-to-date program costs: for each folder size asked for (10,000 and then
// 100,000 files unless VOSTAL_BENCH_FILES lists others, comma-separated), the program syncs the
// folder once and is quit, and then
// - the time from the process's start (exec) to the first status the window shows, over
//   VOSTAL_BENCH_STARTS (5) starts of the program by itself, as a login or the desktop's menu
//   starts it: with no tray, where the window shows at start and the status counts once drawn,
//   and in a tray, where the window stays hidden and the status counts once the page holds it.
//   The program's start trace (test build, VOSTAL_START_TRACE) gives each step's moment;
//   the test driver plays no part in it;
// - resident memory of the program and of its web processes, as PSS and anonymous memory;
// - CPU time and wake-ups (context switches of every thread) of the program and its web processes
//   over VOSTAL_BENCH_SECONDS (60) of idle with the window shown, and as long with it closed;
// - the drive requests made meanwhile, by route.
// The idle phases run on one more start, through the test driver, with a tray.
// Each figure that has a goal is printed with it and "met" or "missed". A benchmark run by
// scripts/idle-cost (and `make bench`), not a test.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { PROGRAM, World, waitFor } from '../tests/e2e/world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
const PYTHON = process.env.PYTHON || 'python3';

const SIZES = (process.env.VOSTAL_BENCH_FILES || '10000,100000')
  .split(',')
  .map((size) => Number(size.trim()))
  .filter((size) => size > 0);
const SECONDS = Number(process.env.VOSTAL_BENCH_SECONDS || 60);
const STARTS = Math.max(1, Number(process.env.VOSTAL_BENCH_STARTS || 5));
const SETTLE_SECONDS = 30;
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat on Linux

const GOAL_CPU_PERCENT = 0.5;
const GOAL_FIRST_STATUS_S = 1.5;
const GOAL_WEB_ANON_MB = 80;
const goalProgramAnonMB = (files) => 40 + (250 * files) / 1e6;

// ----- /proc -----

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// The fields of /proc/<pid>/stat after the command name: [0] is the state, [1] the parent.
function statFields(pid) {
  const stat = read(`/proc/${pid}/stat`);
  return stat === null ? null : stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The process and every descendant still running, with their command names.
function tree(pid) {
  const parentOf = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(entry);
    if (fields) parentOf.set(Number(entry), Number(fields[1]));
  }
  const found = [pid];
  for (let i = 0; i < found.length; i += 1) {
    for (const [child, parent] of parentOf) if (parent === found[i]) found.push(child);
  }
  return found
    .map((p) => ({ pid: p, name: (read(`/proc/${p}/comm`) || '').trim() }))
    .filter((p) => p.name !== '');
}

// utime + stime of the process in ticks (its ended threads included), and the voluntary +
// nonvoluntary context switches of each of its threads now running, by thread id.
function usage(pid) {
  const fields = statFields(pid);
  if (!fields) return null;
  const switches = new Map();
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return null;
  }
  for (const task of tasks) {
    const status = read(`/proc/${pid}/task/${task}/status`);
    if (status === null) continue;
    let count = 0;
    const name = /^Name:\s+(.*)$/m.exec(status);
    for (const match of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) count += Number(match[1]);
    const taskStat = read(`/proc/${pid}/task/${task}/stat`);
    const taskFields = taskStat === null ? null : taskStat.slice(taskStat.lastIndexOf(')') + 2).split(' ');
    const ticks = taskFields ? Number(taskFields[11]) + Number(taskFields[12]) : 0;
    switches.set(task, { count, ticks, name: name ? name[1] : '?' });
  }
  return { ticks: Number(fields[11]) + Number(fields[12]), switches };
}

// PSS (smaps_rollup) and RssAnon (status), in kB.
function memory(pid) {
  const pss = /^Pss:\s+(\d+) kB$/m.exec(read(`/proc/${pid}/smaps_rollup`) || '');
  const anon = /^RssAnon:\s+(\d+) kB$/m.exec(read(`/proc/${pid}/status`) || '');
  return { pss: pss ? Number(pss[1]) : 0, anon: anon ? Number(anon[1]) : 0 };
}

function memorySnapshot(pid) {
  return tree(pid).map((proc) => ({ ...proc, ...memory(proc.pid) }));
}

// CPU and wake-ups of the program's tree over `seconds`. Threads are looked at every second, so a
// thread that ends counts with what it did until the last look; one that lives less than a
// second between two looks goes uncounted (the number of threads started is printed).
async function watchIdle(pid, seconds) {
  const procs = new Map(); // pid -> { name, ticks0, ticks, threads: Map(tid -> [first, last]), born }
  const look = (first) => {
    for (const proc of tree(pid)) {
      const now = usage(proc.pid);
      if (!now) continue;
      let seen = procs.get(proc.pid);
      if (!seen) {
        seen = { name: proc.name, ticks0: first ? now.ticks : 0, threads: new Map(), born: 0 };
        procs.set(proc.pid, seen);
      }
      seen.ticks = now.ticks;
      for (const [tid, { count, ticks, name }] of now.switches) {
        const thread = seen.threads.get(tid);
        if (thread) {
          thread[1] = count;
          thread[4] = ticks;
        } else {
          const label = Number(tid) === proc.pid ? `${name} (main)` : name;
          seen.threads.set(tid, [first ? count : 0, count, label, first ? ticks : 0, ticks]);
          if (!first) seen.born += 1;
        }
      }
    }
  };
  const started = process.hrtime.bigint();
  look(true);
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, Math.min(1000, until - Date.now())));
    look(false);
  }
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const rows = [...procs].map(([p, seen]) => ({
    pid: p,
    name: seen.name,
    cpu: (seen.ticks - seen.ticks0) / TICKS,
    wakeups: [...seen.threads.values()].reduce((sum, [first, last]) => sum + last - first, 0),
    threads: seen.threads.size,
    born: seen.born,
    busiest: [...seen.threads.values()]
      .map(([first, last, name, ticks0, ticks]) => ({ name, wakeups: last - first, cpu: (ticks - ticks0) / TICKS }))
      .filter((thread) => thread.wakeups > 0 || thread.cpu > 0)
      .sort((a, b) => b.cpu - a.cpu || b.wakeups - a.wakeups)
      .slice(0, 6),
  }));
  return { elapsed, rows };
}

// Seconds since boot, as /proc/uptime and a process's start time count them.
const uptime = () => Number(read('/proc/uptime').split(' ')[0]);
const startedAt = (pid) => Number(statFields(pid)[19]) / TICKS;

// ----- output -----

const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
const verdict = (ok) => (ok ? 'met' : 'missed');
const say = (text) => console.log(text);

function printMemory(title, snapshot) {
  say(`  ${title}`);
  for (const proc of snapshot) {
    say(`    ${proc.name.padEnd(22)} pid ${String(proc.pid).padEnd(8)} PSS ${mb(proc.pss).padStart(9)}   RssAnon ${mb(proc.anon).padStart(9)}`);
  }
}

function printIdle(title, files, watched, requests) {
  const cpu = watched.rows.reduce((sum, row) => sum + row.cpu, 0);
  const wakeups = watched.rows.reduce((sum, row) => sum + row.wakeups, 0);
  const percent = (100 * cpu) / watched.elapsed;
  say(`  idle, ${title}, ${watched.elapsed.toFixed(1)} s:`);
  for (const row of watched.rows) {
    if (row.cpu === 0 && row.wakeups === 0) continue;
    say(`    ${row.name.padEnd(22)} CPU ${row.cpu.toFixed(2)} s   wake-ups ${String(row.wakeups).padStart(6)} (${(row.wakeups / watched.elapsed).toFixed(1)}/s; ${row.threads} threads, ${row.born} started meanwhile)`);
    if (row.busiest.length) {
      say(`      busiest threads (CPU s / wake-ups): ${row.busiest.map((t) => `${t.name} ${t.cpu.toFixed(2)}/${t.wakeups}`).join(', ')}`);
    }
  }
  say(`    CPU, program and web processes: ${percent.toFixed(3)} % of one core   goal < ${GOAL_CPU_PERCENT} %   ${verdict(percent < GOAL_CPU_PERCENT)}`);
  say(`    wake-ups, program and web processes: ${wakeups} = ${(wakeups / watched.elapsed).toFixed(1)}/s   (no goal)`);
  say(`    requests to the drive: ${requests.total}${Object.entries(requests.routes).map(([r, n]) => `, ${r} ${n}`).join('')}`);
  return { percent, wakeupsPerSecond: wakeups / watched.elapsed };
}

// ----- the program -----

// Same text for the file on the drive and on disk, an hour old on disk so the first look takes it.
async function seed(world, files) {
  const text = (i) => `file ${i}\n`;
  const name = (i) => `set-${String(Math.floor(i / 500)).padStart(3, '0')}/file-${String(i).padStart(6, '0')}.txt`;
  const hourAgo = new Date(Date.now() - 3600_000);
  const pending = [];
  for (let i = 0; i < files; i += 1) {
    pending.push(world.drive.put(name(i), text(i)));
    if (pending.length === 1000) await Promise.all(pending.splice(0));
    const full = path.join(world.folder, name(i));
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, text(i));
    fs.utimesSync(full, hourAgo, hourAgo);
  }
  await Promise.all(pending);
}

const upToDate = async (page) => (await page.text('#state-title')) === 'Up to date';

async function setUp(world) {
  const page = await world.start();
  const step = 'set-up';
  await waitFor(step, 'the folder screen', async () => (await world.screen()) === 's-folder');
  await page.type('#folder', world.folder);
  await page.click('#folder-go');
  await waitFor(step, 'the sign-in screen', async () => (await world.screen()) === 's-signin');
  await page.click('#signin');
  await waitFor(step, 'the first plan', () => page.displayed('#first-go'), { limit: 1_800_000, every: 500 });
  await page.click('#first-go');
  await waitFor(step, '"Up to date"', () => upToDate(page), { limit: 3_600_000, every: 500 });
}

// Quits from the tray and waits for the program to end; the driver goes with it.
async function quit(world) {
  if (!world.alive()) return;
  await world.trayClick('Quit vostal');
  await waitFor('quit', 'the program to end', () => world.exitStatus() !== null, { limit: 60_000 });
  await world.driver.stop();
  world.bus = undefined;
}

// The start trace's moments, in seconds after the process started: the first of each line's text.
function readTrace(file, startedAtBoot) {
  const moments = new Map();
  for (const line of (read(file) || '').split('\n')) {
    const match = /^(\d+(?:\.\d+)?) (.+)$/.exec(line);
    if (match && !moments.has(match[2])) moments.set(match[2], Number(match[1]) - startedAtBoot);
  }
  return moments;
}

// The first status the page showed, and when: [title, seconds].
function firstStatus(moments) {
  for (const [what, at] of moments) if (what.startsWith('page: status ') && what !== 'page: status painted') return [what.slice(13), at];
  return [null, null];
}

// Starts the set-up program by itself, with the start trace on and without the test driver, waits
// until the page says "Up to date", and ends it as the session's logout does (SIGTERM).
// Answers the trace's moments, in seconds after the process started.
async function timedStart(world, label) {
  const trace = path.join(world.runDir, `start-trace-${label}.txt`);
  fs.rmSync(trace, { force: true });
  const env = { ...world.env(), VOSTAL_START_TRACE: trace };
  delete env.VOSTAL_AUTOMATION;
  const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.on('data', (chunk) => world.log(String(chunk)));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  try {
    const started = startedAt(child.pid);
    await waitFor(label, '"Up to date" in the page', () => (read(trace) || '').includes(' page: status Up to date\n') || child.exitCode !== null, {
      limit: 3_600_000,
      every: 50,
    });
    if (child.exitCode !== null) throw new Error(`${label}: the program ended (status ${child.exitCode})`);
    // The frame after the first status comes a moment later.
    await waitFor(label, 'the trace to settle', () => readTrace(trace, started).has('page: status painted'), { limit: 2000 }).catch(() => {});
    return readTrace(trace, started);
  } finally {
    if (child.exitCode === null) child.kill('SIGTERM');
    const gone = await Promise.race([ended.then(() => true), new Promise((resolve) => setTimeout(resolve, 30_000, false))]);
    if (!gone) {
      child.kill('SIGKILL');
      await ended;
    }
  }
}

const STEPS = ['main', 'page asked', 'setup done', 'page load started', 'page load committed', 'view answered'];
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(2)} – ${median(values).toFixed(2)} – ${Math.max(...values).toFixed(2)} s`;

// STARTS timed starts; with `shown` the window shows at start and the first status counts once the
// frame after it is drawn, else once the hidden page holds it. Answers the first statuses' times.
async function timedStarts(world, title, shown) {
  const runs = [];
  for (let i = 0; i < STARTS; i += 1) runs.push(await timedStart(world, `${shown ? 'shown' : 'tray'}-${i}`));
  const first = runs.map((moments) => {
    const [, at] = firstStatus(moments);
    return shown ? moments.get('page: status painted') ?? null : at;
  });
  if (first.some((at) => at === null)) {
    throw new Error(`${title}: a start showed no status${shown ? ' drawn in a visible window' : ''}`);
  }
  const titles = [...new Set(runs.map((moments) => firstStatus(moments)[0]))].join(', ');
  say(`  first status, ${title}, ${STARTS} starts (min – median – max): ${spread(first)}   goal < ${GOAL_FIRST_STATUS_S} s (median)   ${verdict(median(first) < GOAL_FIRST_STATUS_S)}`);
  const steps = STEPS.filter((step) => runs.every((moments) => moments.has(step)))
    .map((step) => `${step} ${median(runs.map((moments) => moments.get(step))).toFixed(2)}`);
  steps.push(`status in the page ${median(runs.map((moments) => firstStatus(moments)[1])).toFixed(2)} ("${titles}")`);
  if (shown) steps.push(`drawn ${median(first).toFixed(2)}`);
  steps.push(`"Up to date" ${median(runs.map((moments) => moments.get('page: status Up to date'))).toFixed(2)}`);
  say(`    medians, s after the process started: ${steps.join(', ')}`);
  return first;
}

// Closes the window as a window manager's close button would; the program keeps running in the tray.
async function closeWindow(world) {
  await run(PYTHON, [path.join(here, 'close_window.py'), String(world.pid)]);
  await waitFor('close', 'the page to be hidden', async () => !(await windowShown(world)), { limit: 10_000 }).catch(
    (error) => say(`  (${error.message})`),
  );
}

// Whether the page's document says it is visible.
async function windowShown(world) {
  if (!world.alive()) throw new Error(`the program ended (status ${world.exitStatus()})`);
  return (await world.session.script('return document.visibilityState;')) === 'visible';
}

async function measure(files) {
  const world = await World.make(`idle-cost-${files}`);
  const rows = {};
  let finished = false;
  try {
    say(`== idle cost: ${files} files`);
    const seeded = Date.now();
    await seed(world, files);
    await setUp(world);
    say(`  set up and synced once in ${((Date.now() - seeded) / 1000).toFixed(0)} s; quit`);
    await quit(world);

    say(`  machine load (1, 5, 15 min): ${read('/proc/loadavg').split(' ').slice(0, 3).join(' ')}`);
    await trayHost.stop();
    rows.firstStatus = await timedStarts(world, 'no tray, window shown at start', true);
    await trayHost.start();
    rows.firstStatusTray = await timedStarts(world, 'in a tray, window hidden at start', false);

    // Once more, through the test driver, for the idle phases.
    const page = await world.start();
    await waitFor('start', '"Up to date"', () => upToDate(page), { limit: 3_600_000, every: 100 });
    // The pass that the start ran is over; let the program settle before watching it.
    await new Promise((resolve) => setTimeout(resolve, 5000));

    // With a tray the program starts with its window closed; the tray's Settings item shows it.
    say(`  window shown at start: ${await windowShown(world)}`);
    if (!(await windowShown(world))) await world.trayClick('Settings\u2026');
    await waitFor('show', 'the window shown', () => windowShown(world), { limit: 10_000 });
    // Showing the window has the page ask for the view again and draw; the engine collects the
    // garbage of that some seconds later. Idle begins once that is over.
    await new Promise((resolve) => setTimeout(resolve, SETTLE_SECONDS * 1000));
    // From here on nothing is asked of the driver while watching, so the page is left alone.
    const shownStart = memorySnapshot(world.pid);
    printMemory('memory, window shown, at the start of the idle watch', shownStart);
    await world.drive.clearLog();
    const shown = await watchIdle(world.pid, SECONDS);
    const shownEnd = memorySnapshot(world.pid);
    printMemory('memory, window shown, at its end', shownEnd);
    rows.shown = printIdle('window shown', files, shown, await world.drive.requests());

    await closeWindow(world);
    say(`  window closed (to the tray); window shown: ${await windowShown(world)}`);
    await new Promise((resolve) => setTimeout(resolve, SETTLE_SECONDS * 1000));
    await world.drive.clearLog();
    const hidden = await watchIdle(world.pid, SECONDS);
    const hiddenEnd = memorySnapshot(world.pid);
    printMemory('memory, window closed, at the end of its idle watch', hiddenEnd);
    rows.hidden = printIdle('window closed', files, hidden, await world.drive.requests());

    const program = shownEnd.find((proc) => proc.pid === world.pid);
    const goal = goalProgramAnonMB(files);
    rows.programAnon = program.anon / 1024;
    rows.programPss = program.pss / 1024;
    say(`  vostal RssAnon ${mb(program.anon)}   goal < ${goal.toFixed(1)} MB (40 MB + 250 B per file)   ${verdict(rows.programAnon < goal)}`);
    const web = (snapshot) => snapshot.filter((proc) => /^WebKitWebProc/.test(proc.name));
    const webStart = web(shownStart).reduce((sum, proc) => sum + proc.anon, 0);
    const webEnd = web(shownEnd).reduce((sum, proc) => sum + proc.anon, 0);
    const lived = uptime() - startedAt(world.pid);
    const growthPerMinute = (Math.max(0, webEnd - webStart) / shown.elapsed) * 60;
    const atHour = webEnd + (growthPerMinute * Math.max(0, 3600 - lived)) / 60;
    rows.webAnon = webEnd / 1024;
    rows.webAtHour = atHour / 1024;
    say(`  web process RssAnon ${mb(webEnd)} after ${(lived / 60).toFixed(1)} min with the window open; it grew ${(growthPerMinute / 1024).toFixed(2)} MB/min while watched`);
    say(`    at that rate, ${mb(atHour)} after an hour (a projection, not a measurement)   goal < ${GOAL_WEB_ANON_MB} MB   ${verdict(atHour / 1024 < GOAL_WEB_ANON_MB)}`);
    await quit(world);
    finished = true;
    return rows;
  } finally {
    await world.close();
    // The folder and the state are left for a look only when something went wrong.
    if ((await unmount(world.folder)) && finished) fs.rmSync(world.root, { recursive: true, force: true });
  }
}

// A program that had to be killed leaves its folder's file system mounted; it goes here.
// True once nothing is mounted there.
async function unmount(folder) {
  const mounted = fs.readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === folder);
  if (!mounted) return true;
  try {
    await run('fusermount3', ['-uz', folder]);
    return true;
  } catch (error) {
    say(`  (${folder}: ${error.message})`);
    return false;
  }
}

// The desktop's tray, which the program needs to keep running with its window closed.
async function startTrayHost() {
  const host = spawn(PYTHON, [path.join(here, 'tray_host.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  let ready = false;
  host.stdout.on('data', (chunk) => {
    if (String(chunk).includes('ready')) ready = true;
  });
  await waitFor('tray host', 'the tray host', () => ready || host.exitCode !== null);
  if (!ready) throw new Error('the stand-in tray host did not start');
  return host;
}

// The tray host, stopped for the starts without a tray.
const trayHost = {
  host: null,
  async start() {
    if (!this.host) this.host = await startTrayHost();
  },
  async stop() {
    if (!this.host) return;
    const ended = new Promise((resolve) => this.host.once('exit', resolve));
    this.host.kill();
    await ended;
    this.host = null;
  },
};

const summary = [];
await trayHost.start();
try {
  for (const files of SIZES) summary.push([files, await measure(files)]);
} finally {
  await trayHost.stop();
}
say('== idle cost, summary');
say('  first status: the median of the starts with the window shown (and in a tray, window hidden)');
say('  files    first status (tray)     vostal anon (goal)     web anon  at 1 h   CPU shown  CPU closed  wake-ups/s shown, closed');
for (const [files, r] of summary) {
  say(
    `  ${String(files).padEnd(8)} ${median(r.firstStatus).toFixed(2).padStart(6)} s (${median(r.firstStatusTray).toFixed(2)} s)   ` +
      `${r.programAnon.toFixed(1).padStart(6)} MB (${goalProgramAnonMB(files).toFixed(1)})   ` +
      `${r.webAnon.toFixed(1).padStart(6)} MB ${r.webAtHour.toFixed(1).padStart(6)} MB   ` +
      `${r.shown.percent.toFixed(3).padStart(6)} %   ${r.hidden.percent.toFixed(3).padStart(6)} %    ` +
      `${r.shown.wakeupsPerSecond.toFixed(1)}, ${r.hidden.wakeupsPerSecond.toFixed(1)}`,
  );
}
