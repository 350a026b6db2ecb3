// The nine-language catalogue: every key present where it must be, emoji kept, fallbacks in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { TEXTS } from './texts_file.mjs';
import { CATALOGUE, LANGUAGES, lookupText, isLanguage, fillText, loadCatalogue } from '../../page/i18n/index.js';
import { SAME_AS_ENGLISH } from './same_as_english.mjs';

// Each row of the failure table has its explanation, and its hint when it gives advice (a removed video has none).
const FAILURE_KEYS = [
  'PrivateVideo', 'MembersOnly', 'AgeRestricted', 'SignInRequired', 'GeoBlocked', 'LiveNotStarted', 'RateLimited',
  'RemovedUnavailable', 'UnsupportedUrl', 'JsRuntime', 'FormatUnavailable', 'Http403', 'CertificateError',
  'NetworkError', 'NoSpace', 'PermissionDenied', 'EngineMissing', 'FfmpegMissing', 'FileNotFound', 'ConversionFailed',
].flatMap((name) => (name === 'RemovedUnavailable' ? [`failure${name}`] : [`failure${name}`, `failure${name}Hint`]));

const KEYS = [
  'convertTab', 'batchTab', 'optionsTab', 'cutterTab', 'inputPlaceholder', 'textareaPlaceholder',
  'optionsTitle', 'optionsEngine', 'optionsExportBtn', 'saveLocation', 'changeBtn', 'audioMode', 'videoMode',
  'imageMode', 'convertBtn',
  // The Convert tab's card and choices of a link.
  'mediaCardLabel', 'mediaInfoLoading', 'qualityLabel', 'qualityBest', 'qualityEditor', 'qualityMore',
  'qualityFormatLabel', 'rangeBadTime', 'rangeEndBeforeStart', 'subtitlesLabel', 'subtitlesEmbed', 'subtitlesAuto',
  'subtitlesAutoMark', 'subtitlesAsSrt', 'chaptersLabel', 'chaptersNone', 'chaptersEmbed', 'chaptersSplit',
  'playlistLabel', 'playlistAll', 'playlistNone', 'playlistCount', 'playlistDownloadBtn', 'resultPlaylistPartialTitle',
  'resultPlaylistMessage',
  'convertBtnBatch', 'convertBtnCutter', 'convertBtnDownloading', 'cancelBtn',
  'cutterFetchAudio', 'cutterFetchVideo', 'cutterDragDropZone', 'cutterClickToBrowse',
  'cutterUrlInputPlaceholder', 'cutterDownloadSpecificRange', 'cutterStartLabel', 'cutterEndLabel',
  'cutterFullExport', 'cutterDirectCutBtn', 'cutterManualEditorDesc', 'editorHeaderVideo', 'editorHeaderAudio',
  'editorAspectRatioLabel', 'editorBackBtn', 'editorStartTimeLabel', 'editorEndTimeLabel', 'editorCurrentLabel',
  'editorDurationLabel', 'editorFileNameLabel', 'editorFormatLabel', 'editorAddCutsListBtn', 'editorCutsTitle',
  'editorClearAllBtn', 'editorMassCutBtn', 'editorInstructionLmb', 'editorInstructionRmb',
  'editorInstructionWheel', 'editorInstructionDrag', 'toastAdded', 'hostOpenNotProduced', 'jobOpen', 'toastSavedIn', 'toastSaved',
  'toastClipboardReplaced', 'toastAlreadyAdded', 'toastMassCutSuccess',
  'toastDownloadingWaveform', 'massCutVideoZip', 'massCutAudioZip', 'cutterExportVideo', 'cutterExportAudio',
  'extNoticeTitle', 'extNoticeText',
  'loaderCheckingStatus', 'loaderUpdatingEngine', 'loaderDownloadingUpdate', 'updateAvailableTitle',
  'updateQuestion', 'updateFailed', 'updateNoPackage', 'confirmYes', 'windowMinimize', 'windowClose',
  'themeDark', 'themeLight', 'themeNeon', 'languageLabel', 'errorLine', 'errorInvalidUrl', 'errorInvalidPath',
  'errorInvalidBatch', 'errorInvalidLocalPath', 'buttonLoading', 'buttonCutting', 'destArchiveName', 'resultDownloadTitle', 'resultDownloadMessage', 'resultBatchTitle',
  'resultBatchMessage', 'resultSavedPath', 'resultOpenFolder', 'resultClose', 'rangeExample',
  'toastDirectCutSaved', 'editorPlayPause', 'editorStop', 'editorExportBusy', 'editorMassCutBusy',
  'editorHelpLmb', 'editorHelpRmb', 'editorHelpWheel', 'editorHelpDrag', 'alertWaveformFailed',
  'alertPlaybackFailed', 'confirmFileExistsTitle', 'confirmFileExistsText', 'toastSliced', 'alertSliceFailed',
  'alertMassCutFailed',
  // English texts of the host's (and the bridge's) error templates.
  'hostInvalidUrl', 'hostFileNotFound', 'hostUnsupportedUrl', 'hostUnsupportedFormat', 'hostDownloadFailed',
  'hostExecuteFailed', 'hostDownloadNotLocated', 'hostLocalConversionFailed', 'hostFfmpegFailed',
  'hostFfmpegSegmentFailed', 'hostFfmpegSlicingFailed', 'hostStreamUrlsFailed', 'hostNoStreamUrls',
  'hostRunFfmpegFailed', 'hostExecuteFfmpegFailed', 'hostCancelled', 'hostNoFilesDownloaded', 'hostNoUrls',
  'hostFileDoesNotExist', 'hostNoAudioData', 'hostInvalidCutRange', 'hostInvalidSegmentRange', 'hostNoCuts',
  'hostZippingFailed', 'hostZipCreateFailed', 'hostZipFinalizeFailed', 'hostInstallUpdateFailed',
  'hostUpdateDownloadStatus', 'hostUnreachable', 'hostNoResult', 'hostBadAnswer', 'hostEngineMissing',
  'hostInvalidFileName', 'hostNotAFolder', 'hostDownloadFolderNotAbsolute',
  'hostJobIdInUse', 'hostToolStopped',
  // The host's other failure texts.
  'hostAllPeakDownloadsFailed', 'hostAllLocalSlicesFailed', 'hostNoFileCut', 'hostArgumentsNotJson',
  'hostArgumentsNotObject',
  'hostTrayIconFailed', 'hostChecksumMismatch', 'hostCommandNotFound', 'hostTitleFetchFailed',
  'hostDownloadsFolderNotFound', 'hostDownloadNotLocatedNoOutput', 'hostDownloadedTrackNotFound',
  'hostFfmpegFirstSegmentNoSuchFile', 'hostFfmpegNoSuchFile', 'hostFfmpegSegmentSliceFailed', 'hostFfmpegSliceFailed',
  'hostZipAddEntryFailed', 'hostHttpClientBuildFailed', 'hostCopyFullTrackFailed', 'hostHttpClientCreateFailed',
  'hostDesktopZipCreateFailed', 'hostDownloadDirCreateFailed', 'hostFileCreateFailed', 'hostSongFolderCreateFailed',
  'hostOutputFolderCreateFailed', 'hostTempDirCreateFailed', 'hostTempDirectoryCreateFailed',
  'hostDownloadBytesFailed', 'hostYtdlpBinaryDownloadHttp', 'hostYtdlpBinaryDownloadFailed',
  'hostGithubDownloadFailed', 'hostDownloadOfHttp', 'hostDownloadOfFailed', 'hostPeakAnalysisExecuteFailed',
  'hostSliceExecuteFailed', 'hostExecuteYtdlpFailed', 'hostExtractFailed', 'hostReleaseMetadataFailed',
  'hostZipFinishFailed', 'hostVideoTitleFailed', 'hostZipIndexFailed', 'hostInstallerLaunchFailed',
  'hostZipOpenFileFailed', 'hostTempFileOpenFailed', 'hostReleaseJsonInvalid', 'hostZipParseFailed',
  'hostYtdlpReadFailed', 'hostReadBytesFailed', 'hostRunYtdlpUrlsFailed', 'hostRunYtdlpDownloadFailed',
  'hostRunYtdlpFailed', 'hostSendRequestFailed', 'hostZipEntryStartFailed', 'hostTranscodeToMp3Failed',
  'hostYtdlpSumsHttp', 'hostYtdlpSumsFailed', 'hostYtdlpChecksumMismatch', 'hostYtdlpVerifyFailed',
  'hostInstallerWriteFailed', 'hostZipWriteFailed', 'hostYtdlpBinaryWriteFailed', 'hostFileAlreadyExists',
  'hostGithubApiError', 'hostInputFileMissing', 'hostInvalidUrlBare', 'hostInvalidBrowserProfile',
  'hostInvalidDropOutputPath', 'hostInvalidInputAudioPath', 'hostInvalidOutputPath', 'hostInvalidOutputTemplatePath',
  'hostNoDigestConfigured', 'hostNoDefaultWindowIcon', 'hostNoDesktopNotices', 'hostNoJobHistory', 'hostNoLocalFiles',
  'hostNoLoudnessData', 'hostNoDragPointer', 'hostOpenNotAllowed', 'hostSumsNoValidDigestFor', 'hostSumsListsNo',
  'hostSelfUpdateNoPublisherKey', 'hostApplicationEnding', 'hostDigestNotHex', 'hostNoWindow',
  'hostTranscodingFailed', 'hostUnknownBrowser', 'hostUnknownLanguage', 'hostUnknownWindowOperation',
  'hostTagNameNotPlain', 'hostTagNameNotString', 'hostMediaExtensionEntryNoExtension',
  'hostMediaExtensionEntryNotObject', 'hostTargetFormatIncomplete', 'hostSha256sumFetchHttp',
  'hostSha256sumFetchFailed', 'hostCommandMissingKey', 'hostCommandArgsNulCharacter', 'hostInvalidCommandArgs',
  'hostInvalidColor', 'hostInvalidEntryName', 'hostInvalidValue', 'hostMediaExtensionUnknownUse',
  'hostMediaExtensionNoContentType', 'hostMediaExtensionNoKind', 'hostMediaExtensionNoUses',
  'hostMediaExtensionListedTwice', 'hostMediaExtensionNotLowerCase', 'hostMissingResizable', 'hostMissingTagName',
  'hostMissingNumber', 'hostMissingColor', 'hostMissingUrl', 'hostNoEntryBegun', 'hostTargetFormatUnknownExtension',
  'hostHttpLibraryInitFailed', 'hostArchiveReaderFailed', 'hostCompressorSetupFailed', 'hostCompressorFailed',
  'hostFileShrankWhilePacking', 'hostFileAlreadyClosed', 'hostFileTooLargeForZip', 'hostJobEndedAbnormally',
  'hostFormatTableNoExtensions', 'hostFormatTableNoTargets', 'hostFormatTableNoEncoders',
  'hostFormatTableUnknownEncoderUse', 'hostFormatTableNoEncodersFor', 'hostEncoderSettingsNotTexts',
  'hostEncoderSettingsMissingEntry', 'hostFormatTableNotJson', 'hostFormatTableOffersNone',
  'hostPackageHoldsNo', 'hostPublisherKeyNotHex', 'hostPublisherKeyInvalid', 'hostResponseNotObject',
  'hostResponseNotJson', 'hostSignatureCheckSetupFailed', 'hostSignatureFetchHttp', 'hostSignatureFetchFailed',
  'hostSignatureMismatch', 'hostSignatureWrongLength', 'hostYtdlpDownloadFailed', 'hostYtdlpNoFile',
  'hostYtdlpEmptyUrl', 'hostBinaryNotInZip', 'hostSha256sumNoDigest', 'hostUnknownYtdlpChannel',
  'hostInvalidSpeedLimit',
  // The choices of what a download gives: subtitles, chapters, tags and cover art, file names.
  'hostInvalidSubtitlesChoice', 'hostInvalidChaptersChoice', 'hostNoChaptersToSplit', 'hostInvalidFileNamePattern',
  'downloadChoicesTitle', 'embedMetadataLabel', 'embedMetadataHint', 'fileNameLabel', 'fileNameTitle',
  'fileNameArtistTitle', 'fileNameTitleId', 'fileNamePlaylist', 'fileNameCustom', 'fileNameCustomLabel', 'fileNameHint',
  'hostNoRunningJob', 'hostJobCannotPause', 'hostNoJobToRetry',
  'hostMediaInfoFailed', 'hostMediaInfoUnreadable', 'hostNotAPlaylist', 'hostNoPlaylistEntries',
  'hostNoSuchPlaylistEntry', 'hostPlaylistFolderFailed',
  'hostFetchedNoMedia',
  'hostFetchedRangeLength', 'hostInvalidQuality', 'hostQualityNotForFormat', 'hostEditorConversionFailed',
  // The download engine's box on the Options screen and its notices.
  'engineUpdateFailed', 'engineGistOffline', 'engineGistRefused', 'engineGistOther', 'engineUsing',
  'engineUsingOld', 'engineOldNote', 'engineChecking', 'engineCheckedUpToDate', 'engineCheckedUpdated', 'engineCheckedFailed', 'engineCheckedAt', 'engineDismiss', 'optionsUpdates', 'optionsUpdatesAtStart', 'optionsEncoding', 'optionsEncodingValue', 'optionsCutEncoders', 'destResetTo', 'hostNoFileManager',
  'engineNone',
  'engineRetry', 'engineBoxTitle', 'engineSourceToolFolder', 'engineSourceSystem', 'engineMissing', 'engineTooOld',
  'engineJsRuntime', 'engineCheckBtn', 'cookiesLabel', 'cookiesNone', 'cookiesProfile',
  // The engine's release channel and the download speed limit on the Options screen.
  'engineChannelLabel', 'engineChannelStable', 'engineChannelNightly', 'engineChannelHint', 'speedLimitLabel',
  'speedLimitPlaceholder', 'speedLimitHint',
  // The editor's notice when the media cannot be played.
  'editorPlaybackUnavailable',
  // The Recent screen: the history of finished jobs.
  'recentTab', 'recentTitle', 'recentClear', 'recentEmpty', 'recentShowInFolder', 'recentRemove', 'recentDone',
  'recentFailed', 'recentCancelled',
  // The job list and the result of a batch where some entries failed.
  'jobListLabel', 'jobStageQueued', 'jobStageResolving', 'jobStageDownloading', 'jobStageConverting', 'jobStageCutting',
  'jobStagePacking', 'jobStageDone', 'jobStageFailed', 'jobStageCancelled', 'jobBatchTitle', 'jobCancel', 'jobDismiss',
  'jobShowInFolder', 'jobDetails', 'jobStageResumed', 'jobStagePaused', 'jobPause', 'jobResume', 'jobRetry',
  'jobRetryWithCookies', 'noticeResumedJobs', 'noticeCancelAll', 'resultBatchPartialTitle', 'resultBatchPartialMessage', 'resultFailedLabel',
  // The notice of a damaged settings file set aside.
  'settingsSetAside',
  // The host's desktop notices of finished jobs.
  'noticeFinished', 'noticeFailed', 'noticeShowInFolder',
  // The Cutter tab's Retry after a medium could not be opened.
  'cutterLoadRetry',
  'cutterModeLabel', 'cutterModeEditor', 'cutterModeDrops', 'dropsIntro', 'dropsInputLabel', 'dropsInputPlaceholder',
  'dropsChooseFile', 'dropsChooseFiles', 'dropsWhere', 'dropsRunBtn', 'dropsJobTitle', 'dropsResultsLabel',
  'dropsPackage', 'dropsFolder', 'dropsPlay', 'dropsPause', 'dropsNoClips', 'dropsFailedRun', 'errorDropsMixed',
  'editorApplyToFilesBtn', 'editorApplyBusy', 'editorFilesCut', 'editorFilesFailed', 'editorFilesResultLabel',
  'jobCutsTitle', 'editorFilesShow',
  // The failure explanations (core/failure_explanations.json), each row's text and its advice.
  ...FAILURE_KEYS,
  // Quitting, the page's names for assistive technology and the keyboard.
  'quitApp', 'quitTitle', 'quitRunningJobs',
  'kindGroupLabel', 'announceFinished', 'announceFailed', 'editorNudgeEarlier', 'editorNudgeLater', 'editorVolume',
  'editorWaveform', 'editorWaveformPosition', 'editorRemoveCut',
  'keysTitle', 'keyStart', 'keyPaste', 'keyOpen', 'keyTabs', 'keyHelp', 'keyPlay', 'keyMove', 'keyStartMark',
  'keyEndMark', 'keyExport',
  'jobBatchRunning', 'jobBatchDone', 'jobBatchDoneFailed',
  'recentClearQuestion',
  'pickFileLabel',
  'errorLocalAddress',
];

// The leading emoji (pictographs with their variation selectors and joiners), or ''.
function leadingEmoji(text) {
  const match = /^(?:[\p{Extended_Pictographic}\u2B05\u2795]\uFE0F?\u200D?)+/u.exec(text);
  return match ? match[0] : '';
}

test('every language holds every English key, in catalogue order, each a non-empty text', () => {
  assert.deepEqual(Object.keys(CATALOGUE.en), KEYS);
  assert.deepEqual(LANGUAGES, ['en', 'ua', 'zh', 'es', 'fr', 'ru', 'pl', 'de', 'pt']);
  assert.deepEqual(Object.keys(CATALOGUE).sort(), [...LANGUAGES].sort());
  for (const code of LANGUAGES) {
    assert.deepEqual(Object.keys(CATALOGUE[code]), KEYS, code);
    for (const key of KEYS) {
      const text = CATALOGUE[code][key];
      assert.equal(typeof text, 'string', `${code}.${key}`);
      assert.notEqual(text.trim(), '', `${code}.${key}`);
    }
  }
});

test('the catalogue file gives every key in exactly the nine languages, with the same slots as English', () => {
  assert.deepEqual(TEXTS.languages, LANGUAGES);
  const faults = [];
  for (const [key, texts] of Object.entries(TEXTS.texts)) {
    if (JSON.stringify(Object.keys(texts)) !== JSON.stringify(LANGUAGES)) faults.push(`${key}: ${Object.keys(texts)}`);
    for (const code of LANGUAGES) {
      if (typeof texts[code] !== 'string' || texts[code].trim() === '') faults.push(`${code}.${key}: no text`);
      else if (texts[code].split('{}').length !== texts.en.split('{}').length) faults.push(`${code}.${key}: slots`);
    }
  }
  assert.deepEqual(faults, []);
});

test('the page keeps no texts of its own: page/i18n holds only the lookup', () => {
  // (user_texts.test.mjs leaves page/i18n out of its scan for literal texts.)
  const files = fs.readdirSync(path.resolve(import.meta.dirname, '../../page/i18n')).sort();
  assert.deepEqual(files, ['host_errors.js', 'index.js']);
  const index = fs.readFileSync(path.resolve(import.meta.dirname, '../../page/i18n/index.js'), 'utf8');
  assert.equal(/convertTab|Convert File/.test(index), false);
});

test('loading asks for /texts.json once and replaces the texts; a failed answer keeps them', async () => {
  const asked = [];
  const serve = (status, body) => async (url, options) => {
    asked.push([url, options.credentials]);
    return { ok: status === 200, status, json: async () => body };
  };
  const small = { languages: LANGUAGES, texts: { convertTab: { en: 'Go', de: 'Los' }, onlyHere: { en: 'Here' } } };
  try {
    await loadCatalogue(serve(200, small));
    assert.deepEqual(asked, [['/texts.json', 'same-origin']]);
    assert.deepEqual(CATALOGUE.de, { convertTab: 'Los' });
    assert.equal(lookupText('de', 'onlyHere'), 'Here');
    assert.equal(lookupText('de', 'batchTab'), 'batchTab');
    await assert.rejects(loadCatalogue(serve(404, null)), /texts unavailable \(404\)/);
    assert.equal(lookupText('de', 'convertTab'), 'Los');
  } finally {
    await loadCatalogue(serve(200, TEXTS));
  }
  assert.equal(lookupText('de', 'convertTab'), '📄 Konvertieren');
});

test('no language copies an English text, outside the words it shares with English', () => {
  const copied = [];
  for (const code of LANGUAGES.filter((c) => c !== 'en')) {
    for (const key of KEYS) {
      if (CATALOGUE[code][key] === CATALOGUE.en[key] && !Object.hasOwn(SAME_AS_ENGLISH[code] ?? {}, key)) {
        copied.push(`${code}.${key}`);
      }
    }
  }
  assert.deepEqual(copied, []);
  // The allowances are used: each still names a text that equals the English one.
  for (const [code, keys] of Object.entries(SAME_AS_ENGLISH)) {
    for (const key of Object.keys(keys)) assert.equal(CATALOGUE[code][key], CATALOGUE.en[key], `${code}.${key}`);
  }
});

test('translations keep the English emoji prefix and are translated where English words would show', () => {
  for (const code of LANGUAGES.filter((c) => c !== 'en')) {
    for (const key of Object.keys(CATALOGUE[code])) {
      assert.equal(leadingEmoji(CATALOGUE[code][key]), leadingEmoji(CATALOGUE.en[key]), `${code}.${key}`);
    }
    const untranslated = ['convertTab', 'convertBtn', 'cancelBtn', 'cutterManualEditorDesc', 'confirmYes',
      'loaderCheckingStatus', 'updateQuestion', 'errorInvalidUrl', 'toastSliced', 'alertMassCutFailed']
      .filter((key) => CATALOGUE[code][key] === CATALOGUE.en[key]);
    assert.deepEqual(untranslated, [], code);
  }
  const examples = {
    ua: '📄 Конвертувати', zh: '📄 转换', es: '📄 Convertir', fr: '📄 Convertir', ru: '📄 Конвертировать',
    pl: '📄 Konwertuj', de: '📄 Konvertieren', pt: '📄 Converter',
  };
  for (const [code, text] of Object.entries(examples)) assert.equal(CATALOGUE[code].convertTab, text);
});

test('the extension notice sets its two phrases in bold and carries no other markup', () => {
  for (const code of LANGUAGES) {
    const text = CATALOGUE[code].extNoticeText;
    assert.equal((text.match(/<b>/g) || []).length, 2, code);
    assert.equal(text.replace(/<\/?b>/g, '').includes('<'), false, code);
  }
});

test('lookup falls back from the language to English to the key itself', () => {
  // A language without a text for a key (as while a new key waits for its translation) shows English.
  const { extNoticeTitle, extNoticeText } = CATALOGUE.de;
  delete CATALOGUE.de.extNoticeTitle;
  CATALOGUE.de.extNoticeText = '';
  try {
    const cases = [
      ['ua', 'convertTab', '📄 Конвертувати'],
      ['de', 'extNoticeTitle', 'EXTENSION NOTICE'],
      ['de', 'extNoticeText', CATALOGUE.en.extNoticeText],
      ['zh', 'extNoticeText', CATALOGUE.zh.extNoticeText],
      ['ua', 'extNoticeTitle', CATALOGUE.ua.extNoticeTitle],
      ['xx', 'batchTab', '📁 Batch'],
      ['toString', 'batchTab', '📁 Batch'],
      ['en', 'noSuchKey', 'noSuchKey'],
      ['fr', 'hasOwnProperty', 'hasOwnProperty'],
    ];
    for (const [language, key, expected] of cases) assert.equal(lookupText(language, key), expected, `${language}.${key}`);
  } finally {
    Object.assign(CATALOGUE.de, { extNoticeTitle, extNoticeText });
  }
  assert.notEqual(CATALOGUE.ua.extNoticeTitle, 'EXTENSION NOTICE');
  assert.notEqual(CATALOGUE.zh.extNoticeText, CATALOGUE.en.extNoticeText);
});

test('only the nine codes count as languages', () => {
  for (const code of LANGUAGES) assert.equal(isLanguage(code), true);
  for (const code of ['EN', 'uk', '', null, undefined, 'toString']) assert.equal(isLanguage(code), false, String(code));
});

test('every translation has as many "{}" slots as its English text, and no other braces', () => {
  for (const code of LANGUAGES) {
    for (const [key, text] of Object.entries(CATALOGUE[code])) {
      const english = CATALOGUE.en[key];
      assert.equal(text.split('{}').length, english.split('{}').length, `${code}.${key}`);
      assert.equal(/[{}]/.test(text.replaceAll('{}', '')), false, `${code}.${key}`);
    }
  }
  const slotted = Object.keys(CATALOGUE.en).filter((key) => CATALOGUE.en[key].includes('{}'));
  // The block after toastAdded holds a host text of its own, ahead of the other host texts.
  const early = ['hostOpenNotProduced', 'toastSavedIn', 'toastSaved'];
  assert.deepEqual(slotted, [
    'subtitlesAutoMark', 'chaptersLabel', 'playlistCount', 'playlistDownloadBtn', 'resultPlaylistMessage',
    ...early, 'updateQuestion', 'updateFailed', 'errorLine', 'resultBatchMessage', 'rangeExample', 'alertWaveformFailed',
    'alertPlaybackFailed', 'confirmFileExistsText', 'alertSliceFailed', 'alertMassCutFailed',
    ...KEYS.filter((key, at) => key.startsWith('host') && CATALOGUE.en[key].includes('{}') && !early.includes(key)
      && at < KEYS.indexOf('fileNameHint')),
    'fileNameHint',
    ...KEYS.filter((key, at) => key.startsWith('host') && CATALOGUE.en[key].includes('{}') && !early.includes(key)
      && at > KEYS.indexOf('fileNameHint') && at < KEYS.indexOf('engineUpdateFailed')),
    'engineUpdateFailed', 'engineGistRefused', 'engineUsing',
    'engineUsingOld', 'engineCheckedUpToDate', 'engineCheckedUpdated', 'engineCheckedFailed', 'engineCheckedAt', 'optionsEncodingValue', 'destResetTo', 'hostNoFileManager',
    'jobRetryWithCookies', 'noticeResumedJobs',
    'resultBatchPartialMessage', 'settingsSetAside', 'dropsPackage', 'dropsFolder', 'dropsPlay', 'dropsPause',
    'dropsFailedRun', 'editorFilesCut', 'editorFilesFailed',
    'announceFinished', 'announceFailed', 'editorNudgeEarlier', 'editorNudgeLater', 'editorWaveformPosition',
    'editorRemoveCut', 'jobBatchRunning', 'jobBatchDone', 'jobBatchDoneFailed',
  ]);
});

test('fillText puts the values into the slots in order and leaves the rest of the text alone', () => {
  const cases = [
    ['Error: {}', ['bad $& link {}'], 'Error: bad $& link {}'],
    ['File "{}.{}" exists', ['a', 'mp3'], 'File "a.mp3" exists'],
    ['File "{}.{}" exists', ['a'], 'File "a.{}" exists'],
    ['no slots', ['x'], 'no slots'],
    ['{}{}', [0, null], '0null'],
  ];
  for (const [text, values, expected] of cases) assert.equal(fillText(text, values), expected, text);
  assert.equal(fillText(CATALOGUE.fr.errorLine, ['x']), 'Erreur : x');
});
