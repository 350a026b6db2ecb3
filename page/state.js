// The page's whole state: one object that every screen reads and `render` turns into markup.

export const state = {
  // shell
  activeTab: 'single',
  theme: 'dark',
  language: 'en',
  // the Cutter tab's own load or direct cut, which holds that tab's buttons
  busy: false,
  busyKind: null,
  errorText: '',
  errorKey: '',
  // The catalogue entry of the host's error text and its slots' values ('' and []: shown as written).
  errorHostKey: '',
  errorArgs: [],
  errorJobId: '',  // a failed job whose explained failure the error line shows
  loaderVisible: true,
  loaderText: '',
  customDownloadDir: '',
  // get_download_dir's answer: {path, chosen, default}; null until read
  downloadFolder: null,
  streamPort: 0,
  appVersion: '',
  resultDialog: { visible: false, titleKey: '', messageKey: '', values: [], path: '', failures: [] },
  // engine: the failed-update notice, the tools' status for the Options screen, the cookies choice, yt-dlp's
  // release channel and the download speed limit ('' for none)
  engineNotice: null,
  // where the host set a damaged settings file aside at this start ('' when it did not)
  settingsSetAside: '',
  // How many jobs the host took over from an earlier run since the page loaded (the notice shows while set).
  resumedJobs: 0,
  engineStatus: null,
  // while Retry or "Check for engine updates" runs
  engineChecking: false,
  cookiesBrowser: '',
  ytdlpChannel: 'stable',
  speedLimit: '',
  // Options' Downloads box: tags and cover art, the file-name pattern ('' is the title) and whether the own
  // pattern's field is chosen
  embedMetadata: false,
  fileNamePattern: '',
  fileNameCustom: false,
  // convert and batch screens
  inputText: '',
  mediaKind: 'video',
  outputFormat: 'mp4',
  archiveName: '',
  // Convert tab: what the link in the field is ({url, status: 'loading' | 'ready' | 'failed', info, error}, null
  // before a link is looked up) and the choices made for it; `quality` is remembered per kind
  mediaLookup: null,
  quality: { video: 'best', audio: 'best' },
  formatId: '',
  convertRangeStart: '',
  convertRangeEnd: '',
  subtitleLanguages: [],
  subtitleEmbed: true,
  subtitleAuto: false,
  chapters: 'none',
  playlistChecked: new Set(),
  // cutter tab
  cutterUrl: '',
  useRange: false,
  rangeStartText: '',
  rangeEndText: '',
  keepFullMedia: false,
  tempMediaPath: '',
  cutterLocalPath: '',
  cutterSource: 'link',
  // Recent screen: the host's history of finished jobs, newest first
  history: [],
  // editor (drawn by the cutter modules)
  editorOpen: false,
};
