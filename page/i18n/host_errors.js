// Error texts the host (and the page's bridge) write in English, shown in the page's language: a text
// that matches a known English template is told through its catalogue key, anything else as written.
import { CATALOGUE, lookupText, fillText } from './index.js';

// Catalogue keys whose English text is a host error template; each "{}" stands for a variable part
// (a path, a tool's message) that carries over unchanged.
const TEMPLATE_KEYS = [
  'hostInvalidUrl', 'hostFileNotFound', 'hostUnsupportedUrl', 'hostUnsupportedFormat', 'hostDownloadFailed',
  'hostExecuteFailed', 'hostDownloadNotLocated', 'hostLocalConversionFailed', 'hostFfmpegFailed',
  'hostFfmpegSegmentFailed', 'hostFfmpegSlicingFailed', 'hostStreamUrlsFailed', 'hostNoStreamUrls',
  'hostRunFfmpegFailed', 'hostExecuteFfmpegFailed', 'hostCancelled', 'hostNoFilesDownloaded', 'hostNoUrls',
  'hostFileDoesNotExist', 'hostNoAudioData', 'hostInvalidCutRange', 'hostInvalidSegmentRange', 'hostNoCuts',
  'hostZippingFailed', 'hostZipCreateFailed', 'hostZipFinalizeFailed', 'hostInstallUpdateFailed',
  'hostUpdateDownloadStatus', 'hostUnreachable', 'hostNoResult', 'hostBadAnswer', 'hostEngineMissing',
  'hostInvalidFileName', 'hostNotAFolder', 'hostDownloadFolderNotAbsolute',
  'hostJobIdInUse', 'hostToolStopped',
];

let matchers = null;

// A template as an anchored pattern; every "{}" captures its part of the text (line breaks included).
function patternOf(template) {
  const literal = template.split('{}').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${literal.join('([\\s\\S]*?)')}$`);
}

// The templates, the one with the most fixed text first, so that a longer template wins over a
// shorter one that would also match ("Host answered {} without a result" over "Host answered {}").
function templateMatchers() {
  if (matchers) return matchers;
  matchers = TEMPLATE_KEYS
    .filter((key) => Object.hasOwn(CATALOGUE.en, key))
    .map((key) => ({ key, pattern: patternOf(CATALOGUE.en[key]), fixed: CATALOGUE.en[key].replaceAll('{}', '').length }))
    .sort((a, b) => b.fixed - a.fixed);
  return matchers;
}

// Registers another catalogue key whose English text is a host error template.
export function addHostErrorTemplate(key) {
  if (!Object.hasOwn(CATALOGUE.en, key)) throw new Error(`${key} is not a catalogue key`);
  if (!TEMPLATE_KEYS.includes(key)) TEMPLATE_KEYS.push(key);
  matchers = null;
}

// The keys currently treated as host error templates.
export function hostErrorTemplateKeys() {
  return [...TEMPLATE_KEYS];
}

// The host's English error text in `language`: the matching template's translation with the variable
// parts put back, or the text itself when no template matches.
export function translateHostError(language, text) {
  const english = String(text ?? '');
  for (const { key, pattern } of templateMatchers()) {
    const match = pattern.exec(english);
    if (match) return fillText(lookupText(language, key), match.slice(1));
  }
  return english;
}
