// The page's words: the catalog the build writes from ui/texts/, and filling them in.
import catalog from './catalog.js';
import { has, state } from './shared.js';

// Every word the page shows, by language; the tray's own words sit among them. The languages hold the same
// keys in the same order.
export const W = catalog;

export const isLang = (code) => typeof code === 'string' && has(W, code);

function text(table, key) {
  return has(table, key) && typeof table[key] === 'string' && table[key] !== '' ? table[key] : null;
}

// Placeholders are filled in one pass, so a value that holds "{n}" or "$&" stays as it is.
export function t(key, values) {
  const template = text(W[state.lang], key) ?? text(W.en, key) ?? String(key);
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
    const value = has(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? '' : String(value);
  });
}

export function words() {
  document.documentElement.lang = state.lang;
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
}
