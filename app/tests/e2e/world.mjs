// The end-to-end suite's world: a private home with its state and runtime folders, the fake drive
// as its own process (seeded and read through its command channel), the stand-in browser, the
// program started by WebKitWebDriver through a wrapper that keeps its exit status, and the tray
// menu read and clicked over the session bus.
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Driver } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

export const PROGRAM = process.env.VOSTAL_E2E_PROGRAM;
export const FAKE_DRIVE = process.env.VOSTAL_E2E_FAKE_DRIVE;
const SCREENSHOT = process.env.VOSTAL_E2E_SCREENSHOT;
const CLIPBOARD = process.env.VOSTAL_E2E_CLIPBOARD;
export const SHOTS = process.env.VOSTAL_E2E_SHOTS || path.resolve(here, '../../../build/e2e-screenshots');
const TMP = process.env.VOSTAL_TEST_TMP || path.resolve(here, '../../../build/test-tmp');

// Waits for `check` to give a truthy value, asking again every `every` ms; past `limit` ms it fails
// naming the step and what was awaited, with the last value seen.
export async function waitFor(step, what, check, { limit = 20_000, every = 100 } = {}) {
  const until = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > until) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`${step}: ${what} did not happen within ${limit / 1000} s (last seen: ${seen})`);
    }
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The fake drive as a child process; commands go in on its standard input, answers come back in order.
class FakeDrive {
  static async start(log) {
    const child = spawn(FAKE_DRIVE, ['--port', '0', '--commands'], { stdio: ['pipe', 'pipe', 'pipe'] });
    child.stderr.on('data', (chunk) => log(`fake drive: ${chunk}`));
    const drive = new FakeDrive(child);
    await waitFor('fake drive start', 'its addresses', () => drive.account);
    return drive;
  }

  constructor(child) {
    this.child = child;
    this.waiting = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const announce = /^(server|account|tokenless) (\S+)$/.exec(line);
      if (announce) {
        this[announce[1]] = announce[2];
        return;
      }
      const next = this.waiting.shift();
      if (next) next(JSON.parse(line));
    });
  }

  async command(op, fields = {}) {
    const answer = new Promise((resolve) => this.waiting.push(resolve));
    this.child.stdin.write(JSON.stringify({ op, ...fields }) + '\n');
    const reply = await answer;
    if (!reply.ok) throw new Error(`fake drive ${op}: ${reply.error}`);
    return reply;
  }

  put(file, text) {
    return this.command('put', { path: file, text });
  }

  remove(file) {
    return this.command('remove', { path: file });
  }

  // path → sha of every file the drive holds.
  async files() {
    const { files } = await this.command('files');
    return new Map(files.map((f) => [f.path, f.sha]));
  }

  async requests() {
    return this.command('requests');
  }

  clearLog() {
    return this.command('clear_log');
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await ended;
  }
}

// path (relative, '/'-separated) → sha of every file under `folder`, leaving out the program's own
// names (the folder's hidden state and temporary files).
export function localFiles(folder) {
  const files = new Map();
  const walk = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith('.vostal')) continue;
      const full = path.join(dir, entry.name);
      const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(full, rel);
      else if (entry.isFile()) files.set(rel, sha256(fs.readFileSync(full)));
    }
  };
  if (fs.existsSync(folder)) walk(folder, '');
  return files;
}

// Writes a file into the world's folder. `earlier`: the file was put there a while ago (the engine
// leaves files younger than two seconds for a later look).
export function writeLocal(world, file, text, { earlier = false } = {}) {
  const full = path.join(world.folder, file);
  fs.mkdirSync(path.dirname(full), { recursive: true });
  fs.writeFileSync(full, text);
  if (earlier) {
    const hourAgo = new Date(Date.now() - 3600_000);
    fs.utimesSync(full, hourAgo, hourAgo);
  }
}

// Whether a file system is mounted at the folder (files on demand serves it through one).
export function mountedAt(folder) {
  return fs.readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === folder);
}

// Both sides hold exactly the same files with the same bytes: the files, or false.
export async function sidesEqual(world) {
  const local = localFiles(world.folder);
  const drive = await world.drive.files();
  if (local.size !== drive.size) return false;
  for (const [file, sha] of local) if (drive.get(file) !== sha) return false;
  return local;
}

export const upToDate = async (session) => (await session.text('#state-title')) === 'Up to date';

// VOSTAL_E2E_UNDER, when set, is put before the program's path: a checker to run it under, or
// "env NAME=value ..." for the program alone (say, a heap checker preloaded with the web engine on
// the system allocator).
const WRAPPER = `#!/bin/sh
# Started by WebKitWebDriver in place of a browser: runs the program and keeps its pid and exit status.
$VOSTAL_E2E_UNDER "$VOSTAL_E2E_PROGRAM" "$@" &
child=$!
echo "$child" > "$VOSTAL_E2E_RUN/program.pid"
wait "$child"
echo "$?" > "$VOSTAL_E2E_RUN/program.status"
`;

// The browser the sign-in opens: follows the authorize page's redirect to the program's loopback
// callback, as a browser would once the person said yes. Anything it is asked to open is logged.
// While the run folder holds "browser-down" it does not come up, as a browser that refuses to run;
// while it holds "no-browser", xdg-open itself fails, as where no browser is installed.
const XDG_OPEN = `#!/usr/bin/env node
const fs = require('node:fs');
const target = process.argv[2] || '';
if (fs.existsSync(process.env.VOSTAL_E2E_RUN + '/no-browser')) {
  fs.appendFileSync(process.env.VOSTAL_E2E_RUN + '/opened.log', 'failed to open: ' + target + '\\n');
  process.exit(3);
}
const down = fs.existsSync(process.env.VOSTAL_E2E_RUN + '/browser-down');
fs.appendFileSync(process.env.VOSTAL_E2E_RUN + '/opened.log', (down ? 'not opened: ' : '') + target + '\\n');
if (!down && /^https?:\\/\\//.test(target)) {
  fetch(target, { redirect: 'follow' }).then((r) => r.text()).catch((e) => {
    fs.appendFileSync(process.env.VOSTAL_E2E_RUN + '/opened.log', 'failed: ' + e.message + '\\n');
  });
}
`;

export class World {
  // A fresh home, state folder and fake drive; nothing runs yet. `lang` is the desktop's language.
  static async make(name, { lang = 'en', drive } = {}) {
    const root = fs.mkdtempSync(path.join(fs.mkdirSync(TMP, { recursive: true }) || TMP, `e2e-${name}-`));
    const world = new World(name, root, lang);
    world.drive = drive ?? (await FakeDrive.start((text) => world.log(text)));
    world.ownDrive = !drive;
    return world;
  }

  constructor(name, root, lang) {
    this.name = name;
    this.root = root;
    this.lang = lang;
    this.home = path.join(root, 'home');
    this.state = path.join(root, 'state');
    this.runDir = path.join(root, 'run');
    this.bin = path.join(root, 'bin');
    this.folder = path.join(this.home, 'vostal');
    this.answers = path.join(this.runDir, 'folder-answer');
    this.logFile = path.join(root, 'program.log');
    for (const dir of [this.home, this.runDir, this.bin]) fs.mkdirSync(dir, { recursive: true });
    this.runtime = path.join(this.home, '.run');
    fs.mkdirSync(this.runtime, { mode: 0o700 });
    fs.writeFileSync(path.join(this.bin, 'vostal-under-test'), WRAPPER, { mode: 0o755 });
    fs.writeFileSync(path.join(this.bin, 'xdg-open'), XDG_OPEN, { mode: 0o755 });
  }

  log(text) {
    fs.appendFileSync(this.logFile, text);
  }

  env() {
    return {
      ...process.env,
      PATH: `${this.bin}:${process.env.PATH}`,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_RUNTIME_DIR: this.runtime,
      VOSTAL_STATE: this.state,
      VOSTAL_SERVER: this.drive.server,
      VOSTAL_ACCOUNT: this.drive.account,
      VOSTAL_AUTOMATION: '1',
      VOSTAL_TEST_FOLDER_ANSWERS: this.answers,
      VOSTAL_E2E_PROGRAM: PROGRAM,
      VOSTAL_E2E_RUN: this.runDir,
      LANGUAGE: this.lang,
      LANG: 'C.UTF-8',
      LC_ALL: '',
      GTK_A11Y: 'none',
    };
  }

  // Starts the driver and, through it, the program; answers the session.
  async start() {
    for (const file of ['program.pid', 'program.status']) fs.rmSync(path.join(this.runDir, file), { force: true });
    this.driver = await Driver.start({ env: this.env(), log: (text) => this.log(text) });
    this.session = await this.driver.session(path.join(this.bin, 'vostal-under-test'));
    this.pid = Number(await waitFor('program start', 'the program pid', () => this.readRun('program.pid')));
    return this.session;
  }

  readRun(file) {
    try {
      return fs.readFileSync(path.join(this.runDir, file), 'utf8').trim();
    } catch {
      return '';
    }
  }

  exitStatus() {
    const text = this.readRun('program.status');
    return text === '' ? null : Number(text);
  }

  alive() {
    try {
      process.kill(this.pid, 0);
      return true;
    } catch {
      return false;
    }
  }

  config() {
    return JSON.parse(fs.readFileSync(path.join(this.state, 'config.json'), 'utf8'));
  }

  // The window as the X server shows it (WebKitWebDriver's screenshot command does not answer under Xvfb).
  async shot(name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await run(SCREENSHOT, [String(this.pid), path.join(SHOTS, `${name}.png`)]);
  }

  // The clipboard's text, as another program pasting it gets it from the program.
  async clipboard() {
    const { stdout } = await run(CLIPBOARD, [], { timeout: 10_000 });
    return stdout;
  }

  // The program's output so far (the driver passes it on), with the suite's own notes.
  output() {
    try {
      return fs.readFileSync(this.logFile, 'utf8');
    } catch {
      return '';
    }
  }

  // The visible screen's id, as the page shows it.
  screen() {
    return this.session.script(
      "return [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(',');",
    );
  }

  // ----- the tray menu over the session bus -----

  async busName() {
    if (this.bus) return this.bus;
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']);
    for (const name of stdout.match(/:1\.\d+/g) || []) {
      try {
        const pid = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
          '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name]);
        if (new RegExp(`\\b${this.pid}\\b`).test(pid.stdout)) {
          this.bus = name;
          return name;
        }
      } catch {
        // A name that went away meanwhile.
      }
    }
    throw new Error('the program has no connection on the session bus');
  }

  // The tray menu's items as [{id, label, enabled}], submenus' items included, in order.
  async trayItems() {
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', await this.busName(), '--object-path',
      '/org/ayatana/NotificationItem/com_vostal_sync/Menu', '--method', 'com.canonical.dbusmenu.GetLayout', '0',
      'int32 -1', '@as []']);
    const items = [];
    for (const match of stdout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
      const label = /'label': <(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")>/.exec(match[2]);
      if (!label) continue;
      items.push({ id: Number(match[1]), label: label[1] ?? label[2], enabled: !/'enabled': <false>/.test(match[2]) });
    }
    return items;
  }

  async trayLabels() {
    return (await this.trayItems()).map((item) => item.label);
  }

  async trayClick(label) {
    const item = (await this.trayItems()).find((i) => i.label === label);
    if (!item) throw new Error(`the tray menu has no item "${label}"`);
    try {
      await run('gdbus', ['call', '--session', '--dest', await this.busName(), '--object-path',
        '/org/ayatana/NotificationItem/com_vostal_sync/Menu', '--method', 'com.canonical.dbusmenu.Event',
        String(item.id), 'clicked', '<int32 0>', 'uint32 0']);
    } catch (error) {
      // A click that ends the program may leave before its answer goes out.
      if (!/NoReply|disconnected/.test(String(error.stderr || error.message))) throw error;
    }
  }

  // Ends the session and the program if still running, the driver and the fake drive when it is ours.
  async close() {
    try {
      if (this.session && this.driver && !this.driver.exited) await this.session.end().catch(() => {});
    } finally {
      if (this.pid && this.alive()) {
        process.kill(this.pid, 'SIGKILL');
        await waitFor('clean-up', 'the program to end', () => !this.alive(), { limit: 5000 }).catch(() => {});
      }
      // A program ended by a kill leaves its files-on-demand mount dead at the folder.
      if (this.folder && mountedAt(this.folder)) {
        await promisify(execFile)('fusermount3', ['-u', '-z', this.folder]).catch(() => {});
      }
      await this.driver?.stop();
      if (this.ownDrive) await this.drive.stop();
    }
  }
}
