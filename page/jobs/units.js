// Human units of the job list: transfer speeds in the language's own unit names, times left as
// "m:ss" or "h:mm:ss"; DOM-free.

// The locale of each page language for number and unit formatting.
export const LOCALES = { en: 'en', ua: 'uk', zh: 'zh-CN', es: 'es', fr: 'fr', ru: 'ru', pl: 'pl', de: 'de', pt: 'pt' };
const UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte'];

// "1.2 MB/s" (decimal units, one decimal below ten), or '' when the speed is unknown.
export function formatSpeed(bytesPerSecond, language = 'en') {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond < 0) return '';
  let value = bytesPerSecond;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const format = new Intl.NumberFormat(LOCALES[language] ?? 'en', {
    style: 'unit',
    unit: `${UNITS[unit]}-per-second`,
    maximumFractionDigits: value < 10 && unit > 0 ? 1 : 0,
  });
  return format.format(value);
}

// "0:05", "12:34", "1:02:03"; '' when the time is unknown.
export function formatEta(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}
