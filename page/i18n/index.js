// The nine-language text catalogue and the lookup with its fallbacks (language, then English, then the key).
import en from './en.js';
import ua from './ua.js';
import zh from './zh.js';
import es from './es.js';
import fr from './fr.js';
import ru from './ru.js';
import pl from './pl.js';
import de from './de.js';
import pt from './pt.js';

export const CATALOGUE = { en, ua, zh, es, fr, ru, pl, de, pt };

// Language codes in the order of the selector.
export const LANGUAGES = ['en', 'ua', 'zh', 'es', 'fr', 'ru', 'pl', 'de', 'pt'];

// Each language's name in itself: the selector's labels, the same in every language.
export const LANGUAGE_NAMES = {
  en: 'English', ua: 'Українська', zh: '中文', es: 'Español', fr: 'Français', ru: 'Русский', pl: 'Polski',
  de: 'Deutsch', pt: 'Português',
};

export function isLanguage(code) {
  return LANGUAGES.includes(code);
}

// Puts the values into the text's "{}" slots, in order; slots without a value stay as they are.
export function fillText(text, values) {
  let next = 0;
  return text.replace(/\{\}/g, (slot) => (next < values.length ? String(values[next++]) : slot));
}

// The text of a key in a language.
export function lookupText(language, key) {
  const table = Object.hasOwn(CATALOGUE, language) ? CATALOGUE[language] : en;
  if (Object.hasOwn(table, key) && table[key]) return table[key];
  if (Object.hasOwn(en, key) && en[key]) return en[key];
  return key;
}
