// The editor's and the Cutter tab's own fields on the page's state object, with the values a fresh page starts with.
import { state } from '../core.js';

const EDITOR_FIELDS = {
  editorOpen: false,
  editorInputPath: '',
  isVideo: false,
  mediaDuration: 0,
  amplitudes: [],
  mediaElement: null,
  playing: false,
  playbackFailure: null, // {detail} once the preview cannot play the medium
  selectionStart: 0,
  selectionEnd: 15,
  dragMode: null,
  zoom: 1,
  viewStart: 0,
  viewEnd: 0,
  volume: 0.3,
  panning: false,
  panDistance: 0,
  cuts: [],
  nextCutId: 0,
  aspect: '16:9',
  baseName: '',
  cutCounter: 1,
  typedFileName: '',
  exportFormat: '', // chosen from the opened file when the editor opens
  exportBusy: false,
  exportFailure: null, // {key, failure, detailsOpen} after an export or mass cut failed: told beside the buttons
  loadFailure: null, // {path, error} when opening a medium failed: the Cutter tab tells it and offers Retry
  cutterMode: 'editor', // the Cutter tab's way in: 'editor', or 'drops' (the drop commands)
  dropsText: '', // the Drops mode's links or paths, one per line
  dropsPlaying: '', // the path of the clip the Drops mode plays
  manyFilesRun: null, // {archive, total, failed} or {failure}: the last cut list applied to other files
};

for (const [key, value] of Object.entries(EDITOR_FIELDS)) {
  if (!Object.hasOwn(state, key)) state[key] = value;
}

export { state };
