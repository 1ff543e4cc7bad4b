// The sync library's English texts that the page recognises, checked against the library's own sources:
// a progress note, a reason or a state name that the page compares with must be one that the C++ code writes,
// letter for letter, or the page would quietly stop translating it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { UI_DIR, pageSuite, view } from './harness.mjs';

const suite = pageSuite();
const SOURCES = path.resolve(UI_DIR, '..', 'sync', 'core', 'src');

// The string literals of a C++ source, with their escapes read and neighbouring literals joined as the
// compiler joins them. Comments, character literals and digit separators are passed over.
export function cppStrings(source) {
  const strings = [];
  // A literal right after another, with nothing but space or comments between, continues it.
  let joinable = false;
  let i = 0;
  const n = source.length;
  const SIMPLE = { n: '\n', t: '\t', r: '\r', 0: '\0', '\\': '\\', '"': '"', "'": "'", '?': '?', a: '\x07', b: '\b', f: '\f', v: '\v' };
  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      while (i < n && source[i] !== '\n') i += 1;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === 'R' && source[i + 1] === '"') {
      const open = source.indexOf('(', i + 2);
      const delimiter = source.slice(i + 2, open);
      const close = source.indexOf(')' + delimiter + '"', open + 1);
      strings.push(source.slice(open + 1, close));
      joinable = false;
      i = close + delimiter.length + 2;
    } else if (c === '"') {
      let text = '';
      let j = i + 1;
      while (j < n && source[j] !== '"') {
        if (source[j] !== '\\') {
          text += source[j];
          j += 1;
        } else if (source[j + 1] === 'x') {
          const hex = /^[0-9a-fA-F]+/.exec(source.slice(j + 2))[0];
          text += String.fromCharCode(parseInt(hex, 16));
          j += 2 + hex.length;
        } else {
          text += Object.hasOwn(SIMPLE, source[j + 1]) ? SIMPLE[source[j + 1]] : source[j + 1];
          j += 2;
        }
      }
      if (joinable) strings[strings.length - 1] += text;
      else strings.push(text);
      joinable = true;
      i = j + 1;
    } else if (c === "'" && !/[0-9A-Za-z]/.test(source[i - 1] || '')) {
      let j = i + 1;
      while (j < n && source[j] !== "'") j += source[j] === '\\' ? 2 : 1;
      joinable = false;
      i = j + 1;
    } else {
      if (!/\s/.test(c) && !(/[uUL8]/.test(c) && /^[uUL8]*"/.test(source.slice(i)))) joinable = false;
      i += 1;
    }
  }
  return strings;
}

function sourceFiles(folder) {
  return fs.readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && /\.(h|cpp)$/.test(e.name))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

describe('reading C++ string literals', () => {
  test('comments, characters, digit separators, raw strings and joined literals', () => {
    const fixture = [
      '// "Sending x" in a comment',
      'constexpr auto a = "This file can\'t be read.";  /* "not this" */',
      "char q = '\"'; std::uint64_t big = 1'000'000; char s = '\\'';",
      'auto b = "two " "parts" /* between */ "joined";',
      'auto c = "tab\\there \\"quoted\\" \\x41";',
      'auto d = R"x(raw "text" \\n)x"; auto e = u8"after";',
    ].join('\n');
    assert.deepEqual(cppStrings(fixture), [
      "This file can't be read.",
      'two partsjoined',
      'tab\there "quoted" A',
      'raw "text" \\n',
      'after',
    ]);
  });
});

describe('the texts the page recognises', () => {
  test('are the engine\'s exact texts', async () => {
    const literals = new Set();
    for (const file of sourceFiles(SOURCES)) for (const s of cppStrings(fs.readFileSync(file, 'utf8'))) literals.add(s);
    assert.ok(literals.size > 200, `only ${literals.size} literals under ${SOURCES}`);

    const run = await suite.open({ answers: { view: view() } });
    const known = await run.page.evaluate(() => window.__vostalFake.helpers().recognised);
    const missing = [];
    const exact = (text, what) => {
      if (!literals.has(text)) missing.push(`${what} ${JSON.stringify(text)}`);
    };
    const start = (prefix, what) => {
      if (![...literals].some((l) => l.startsWith(prefix))) missing.push(`${what} beginning ${JSON.stringify(prefix)}`);
    };

    for (const note of Object.keys(known.NOTES)) exact(note, 'progress note');
    for (const [prefix] of known.NOTE_STARTS) exact(prefix, 'progress note start');
    for (const why of Object.keys(known.REASONS)) exact(why, 'reason');
    for (const [prefix] of known.REASON_STARTS) start(prefix, 'reason');
    for (const name of Object.keys(known.STATE_KEYS)) exact(name, 'state name');
    for (const why of [...Object.keys(known.WAITS), 'every', 'hours']) exact(why, 'wait');
    assert.deepEqual(missing, []);

    // The lists hold what the page is meant to know, so an empty table cannot pass.
    assert.deepEqual(Object.keys(known.REASONS).length + known.REASON_STARTS.length, 6);
    assert.deepEqual(Object.keys(known.STATE_KEYS).length, 7);
  });
});
