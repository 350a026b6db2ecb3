// The nine-language text catalogue (GET /texts.json, built from core/texts.json) and the lookup with its
// fallbacks (language, then English, then the key).

// Language codes in the order of the selector.
export const LANGUAGES = ['en', 'ua', 'zh', 'es', 'fr', 'ru', 'pl', 'de', 'pt'];

// Each language's texts by key, filled from the host's catalogue at start-up; empty until then.
export const CATALOGUE = Object.fromEntries(LANGUAGES.map((code) => [code, {}]));

// Each language's name in itself: the selector's labels, the same in every language.
export const LANGUAGE_NAMES = {
  en: 'English', ua: 'Українська', zh: '中文', es: 'Español', fr: 'Français', ru: 'Русский', pl: 'Polski',
  de: 'Deutsch', pt: 'Português',
};

export function isLanguage(code) {
  return LANGUAGES.includes(code);
}

// Takes a catalogue in the layout of core/texts.json ({texts: {key: {language: text}}}), replacing the one in use.
export function useCatalogue(data) {
  for (const code of LANGUAGES) {
    const table = CATALOGUE[code];
    for (const key of Object.keys(table)) delete table[key];
    for (const [key, texts] of Object.entries(data.texts)) {
      if (typeof texts[code] === 'string') table[key] = texts[code];
    }
  }
}

// Fetches the host's catalogue; the page draws its screens after this.
export async function loadCatalogue(fetchJson = fetch) {
  const response = await fetchJson('/texts.json', { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`texts unavailable (${response.status})`);
  useCatalogue(await response.json());
}

// Puts the values into the text's "{}" slots, in order; slots without a value stay as they are.
export function fillText(text, values) {
  let next = 0;
  return text.replace(/\{\}/g, (slot) => (next < values.length ? String(values[next++]) : slot));
}

// The text of a key in a language.
export function lookupText(language, key) {
  const en = CATALOGUE.en;
  const table = Object.hasOwn(CATALOGUE, language) ? CATALOGUE[language] : en;
  if (Object.hasOwn(table, key) && table[key]) return table[key];
  if (Object.hasOwn(en, key) && en[key]) return en[key];
  return key;
}
