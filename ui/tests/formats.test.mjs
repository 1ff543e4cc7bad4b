// The page's text lookup and its formats of sizes, speeds, times, hours and file counts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite, view } from './harness.mjs';

const suite = pageSuite();

describe('text lookup', () => {
  test('falls back to the key, empties missing values, fills in one pass', async () => {
    const run = await suite.open({ answers: { view: view({ lang: 'ko' }) } });
    const cases = [
      [['no_such_key'], 'no_such_key'],
      [['next_at'], '다음 동기화: '],
      [['files_n', { n: 3 }], '파일 3개'],
      [['last', { a: 0, b: '', c: 120 }], '마지막 확인: 보냄 0, 가져옴 , 동기화됨 120'],
      [['files_n', { n: '{n}' }], '파일 {n}개'],
      [['files_n', { n: '$&$1$$' }], '파일 $&$1$$개'],
      [['wait_hours', { a: '{b}', b: 'x' }], '{b}부터 x까지 동기화합니다'],
      [['files_n', { n: null }], '파일 개'],
      [['constructor'], 'constructor'],
      [['__proto__'], '__proto__'],
      [['toString', { n: 1 }], 'toString'],
    ];
    for (const [args, expected] of cases) assert.equal(await run.helper('t', ...args), expected, JSON.stringify(args));
  });

  test('a language without the key falls back to English', async () => {
    const run = await suite.open({ answers: { view: view({ lang: 'es' }) } });
    const english = await run.page.evaluate(() => {
      const h = window.__vostalFake.helpers();
      delete h.W.es.saved;
      h.W.ko.saved = '';
      return h.t('saved');
    });
    assert.equal(english, 'Saved.');
  });
});

describe('formats', () => {
  test('speed, mb and bytes', async () => {
    const run = await suite.open({ answers: { view: view() } });
    const cases = [
      ['speed', 0, 'No limit'], ['speed', 100, '100 KB/s'], ['speed', 999, '999 KB/s'], ['speed', 1000, '1 MB/s'],
      ['speed', 1500, '1.5 MB/s'], ['speed', 10000, '10 MB/s'], ['speed', 1234, '1.234 MB/s'],
      ['mb', 0, 'No limit'], ['mb', 500, '500 MB'], ['mb', 4000, '4 GB'], ['mb', 10000, '10 GB'], ['mb', 2500, '2.5 GB'],
      ['bytes', 0, '0 bytes'], ['bytes', 1, '1 bytes'], ['bytes', 1023, '1023 bytes'], ['bytes', 1024, '1.0 KB'],
      ['bytes', 1536, '1.5 KB'], ['bytes', 10239, '10.0 KB'], ['bytes', 10240, '10 KB'], ['bytes', 1048575, '1024 KB'],
      ['bytes', 1048576, '1.0 MB'], ['bytes', 12 * 1024 * 1024, '12 MB'], ['bytes', 1024 ** 5, '1024 TB'],
      ['bytes', 3 * 1024 ** 3, '3.0 GB'],
    ];
    for (const [name, value, expected] of cases) assert.equal(await run.helper(name, value), expected, `${name}(${value})`);
  });

  test('sizes in bytes read in the page language; the other units are the same in every language', async () => {
    const cases = [
      ['ko', 14, '14 바이트'], ['ko', 1, '1 바이트'], ['ko', 1536, '1.5 KB'], ['ko', 12 * 1024 * 1024, '12 MB'],
      ['es', 14, '14 bytes'], ['es', 1536, '1.5 KB'], ['en', 14, '14 bytes'],
    ];
    for (const [lang, n, expected] of cases) {
      const run = await suite.open({ answers: { view: view({ lang }) } });
      assert.equal(await run.helper('bytes', n), expected, `${lang} ${n}`);
      await suite.done(run);
    }
  });

  test('the no-limit words follow the page language', async () => {
    const run = await suite.open({ answers: { view: view({ lang: 'es' }) } });
    assert.equal(await run.helper('speed', 0), 'Sin límite');
    assert.equal(await run.helper('mb', 0), 'Sin límite');
    assert.equal(await run.helper('speed', 1500), '1.5 MB/s');
  });

  for (const lang of ['en', 'ko', 'es']) {
    test(`clock today and another day in ${lang}`, async () => {
      const now = new Date('2026-06-10T15:20:00Z');
      const run = await suite.open({ now, timezoneId: 'Europe/Madrid', answers: { view: view({ lang }) } });
      const at = (iso) => Math.floor(new Date(iso).getTime() / 1000);
      const got = {
        today: await run.helper('clock', at('2026-06-10T19:05:00Z')),
        earlier: await run.helper('clock', at('2026-06-09T21:30:00Z')),
        // Past midnight in Madrid but still 10 June in UTC: another local day.
        tomorrow: await run.helper('clock', at('2026-06-10T22:30:00Z')),
      };
      const expected = await run.page.evaluate(([l, times]) => {
        const short = new Intl.DateTimeFormat(l, { hour: 'numeric', minute: '2-digit' });
        const long = new Intl.DateTimeFormat(l, { weekday: 'short', hour: 'numeric', minute: '2-digit' });
        return { today: short.format(times[0] * 1000), earlier: long.format(times[1] * 1000), tomorrow: long.format(times[2] * 1000) };
      }, [lang, [at('2026-06-10T19:05:00Z'), at('2026-06-09T21:30:00Z'), at('2026-06-10T22:30:00Z')]]);
      assert.deepEqual(got, expected);
      if (lang === 'en') assert.deepEqual(got, { today: '9:05 PM', earlier: 'Tue 11:30 PM', tomorrow: 'Thu 12:30 AM' });
    });
  }

  test('hour names on the day Madrid springs forward', async () => {
    const run = await suite.open({
      now: new Date('2026-03-29T09:00:00Z'),
      timezoneId: 'Europe/Madrid',
      answers: { view: view() },
    });
    const names = [];
    for (let h = 0; h < 24; h++) names.push(await run.helper('hourName', h));
    assert.equal(new Set(names).size, 24, names.join(', '));
    assert.deepEqual([names[0], names[1], names[2], names[3], names[18]], ['12 AM', '1 AM', '2 AM', '3 AM', '6 PM']);
  });

  test('hour names in Korean and Spanish', async () => {
    for (const [lang, h, expected] of [['ko', 1, '오전 1시'], ['ko', 18, '오후 6시'], ['es', 6, '6'], ['es', 18, '18']]) {
      const run = await suite.open({ timezoneId: 'America/Santiago', answers: { view: view({ lang }) } });
      assert.equal(await run.helper('hourName', h), expected);
      await suite.done(run);
    }
  });

  test('file counts: one file, and grouping by the web view locale, not the page language', async () => {
    const cases = [
      { locale: 'en-US', lang: 'en', n: 1, expected: '1 file' },
      { locale: 'en-US', lang: 'en', n: 0, expected: '0 files' },
      { locale: 'en-US', lang: 'en', n: 1234, expected: '1,234 files' },
      { locale: 'en-US', lang: 'es', n: 1234, expected: '1,234 archivos' },
      { locale: 'de-DE', lang: 'es', n: 1234, expected: '1.234 archivos' },
      { locale: 'en-US', lang: 'ko', n: 1234567, expected: '파일 1,234,567개' },
      { locale: 'ko-KR', lang: 'ko', n: 1, expected: '파일 1개' },
    ];
    for (const c of cases) {
      const run = await suite.open({ locale: c.locale, answers: { view: view({ lang: c.lang }) } });
      assert.equal(await run.helper('files', c.n), c.expected, JSON.stringify(c));
      await suite.done(run);
    }
  });

  test('opts fills a select and selects the value as text', async () => {
    const run = await suite.open({ answers: { view: view() } });
    const got = await run.page.evaluate(() => {
      const { opts, hourName } = window.__vostalFake.helpers();
      const select = document.createElement('select');
      select.add(new Option('old', 'old'));
      opts(select, [0, 6, 18], hourName, 6);
      const first = [[...select.options].map((o) => [o.value, o.text]), select.value];
      opts(select, ['a', '<b>x</b>'], (x) => x + '!', 'missing');
      return [first, [[...select.options].map((o) => [o.value, o.text]), select.selectedIndex], select.querySelectorAll('b').length];
    });
    assert.deepEqual(got, [
      [[['0', '12 AM'], ['6', '6 AM'], ['18', '6 PM']], '6'],
      [[['a', 'a!'], ['<b>x</b>', '<b>x</b>!']], -1],
      0,
    ]);
  });
});
