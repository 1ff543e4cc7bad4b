// How numbers, sizes, times and choices read on the page.
import { state } from './shared.js';
import { t } from './texts.js';

// Shortest decimal form: 1.5, 2, 1.234.
const decimal = (n) => String(Number(n));

export function speed(k) {
  if (k === 0) return t('no_limit');
  if (k >= 1000) return decimal(k / 1000) + ' MB/s';
  return decimal(k) + ' KB/s';
}

export function mb(n) {
  if (n === 0) return t('no_limit');
  if (n >= 1000) return decimal(n / 1000) + ' GB';
  return decimal(n) + ' MB';
}

const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

export function bytes(n) {
  let value = Number(n);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // The one unit word that Korean writes in its own letters.
  if (unit === 0) return t('bytes_n', { n: decimal(value) });
  return (value < 10 ? value.toFixed(1) : String(Math.round(value))) + ' ' + UNITS[unit];
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function clock(at) {
  const when = new Date(Number(at) * 1000);
  const options = sameLocalDay(when, new Date())
    ? { hour: 'numeric', minute: '2-digit' }
    : { weekday: 'short', hour: 'numeric', minute: '2-digit' };
  return new Intl.DateTimeFormat(state.lang, options).format(when);
}

// An hour of a fixed UTC day: the local day may skip or repeat an hour, its names never do.
export function hourName(h) {
  return new Intl.DateTimeFormat(state.lang, { hour: 'numeric', timeZone: 'UTC' }).format(Date.UTC(2001, 0, 1, Number(h)));
}

// A file count of the drive's folder list, grouped by the web view's own locale.
export function files(n) {
  return n === 1 ? t('files_1') : t('files_n', { n: new Intl.NumberFormat().format(n) });
}

export function opts(select, list, label, value) {
  while (select.options.length > 0) select.remove(0);
  for (const item of list) select.add(new Option(label(item), String(item)));
  select.value = String(value);
}
