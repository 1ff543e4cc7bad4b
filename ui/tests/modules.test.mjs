// The page's modules depend on each other one way only: read from their import statements, no module
// reaches itself again. A module caught in a cycle may be run before the ones it uses are ready.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// The modules named in a module's static imports and re-exports, and in import() with a fixed name.
function importedNames(source) {
  const names = [];
  const forms = [
    /^\s*import\s+(?:[\w*$\s{},]+?\s+from\s+)?['"]([^'"]+)['"]/gm,
    /^\s*export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s+from\s+['"]([^'"]+)['"]/gm,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const form of forms) for (const match of source.matchAll(form)) names.push(match[1]);
  return names;
}

// Each module of the page (app.js and js/*.js, by their path under ui/) with the page modules it imports.
// The catalog is written by the build and imports nothing, so it is left out.
function pageGraph() {
  const files = ['app.js', ...fs.readdirSync(path.join(UI_DIR, 'js')).filter((n) => n.endsWith('.js')).map((n) => `js/${n}`)];
  const graph = new Map();
  for (const file of files) {
    const source = fs.readFileSync(path.join(UI_DIR, file), 'utf8');
    const used = importedNames(source)
      .filter((name) => name.startsWith('.'))
      .map((name) => path.posix.normalize(path.posix.join(path.posix.dirname(file), name)))
      .filter((name) => files.includes(name));
    graph.set(file, [...new Set(used)]);
  }
  return graph;
}

// Every cycle that a walk of the graph closes, each as the modules in order with the first again at the end.
function cycles(graph) {
  const found = [];
  const done = new Set();
  const onPath = [];
  const visit = (node) => {
    const at = onPath.indexOf(node);
    if (at >= 0) {
      found.push([...onPath.slice(at), node]);
      return;
    }
    if (done.has(node)) return;
    onPath.push(node);
    for (const next of graph.get(node) || []) visit(next);
    onPath.pop();
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) visit(node);
  return found;
}

describe('the page modules', () => {
  test('the reader of imports finds every form the page could use', () => {
    const source = [
      "import catalog from './catalog.js';",
      "import { a, b } from './one.js';",
      'import {',
      '  c, d,',
      "} from \"./two.js\";",
      "import * as all from './three.js';",
      "import './four.js';",
      "export { e } from './five.js';",
      "export * from './six.js';",
      "const later = () => import('./seven.js');",
      "const text = 'not an import';",
    ].join('\n');
    assert.deepEqual(importedNames(source).sort(), [
      './catalog.js', './five.js', './four.js', './one.js', './seven.js', './six.js', './three.js', './two.js',
    ]);
  });

  test('a cycle is found and named, however long', () => {
    const graph = new Map([
      ['app.js', ['js/a.js', 'js/d.js']],
      ['js/a.js', ['js/b.js']],
      ['js/b.js', ['js/c.js']],
      ['js/c.js', ['js/a.js']],
      ['js/d.js', ['js/d.js']],
    ]);
    assert.deepEqual(cycles(graph), [['js/a.js', 'js/b.js', 'js/c.js', 'js/a.js'], ['js/d.js', 'js/d.js']]);
    assert.deepEqual(cycles(new Map([['app.js', ['js/a.js', 'js/b.js']], ['js/a.js', ['js/b.js']], ['js/b.js', []]])), []);
  });

  test('import each other in no circle', () => {
    const graph = pageGraph();
    // The graph was read: the start module uses the frame, which a screen uses in turn.
    assert.ok(graph.get('app.js').includes('js/frame.js'), JSON.stringify([...graph]));
    assert.ok(graph.get('js/setup.js').includes('js/frame.js'), JSON.stringify([...graph]));
    const named = cycles(graph).map((cycle) => cycle.join(' → '));
    assert.deepEqual(named, [], `the page's modules import each other in a circle:\n${named.join('\n')}`);
  });
});
