// Cutter tab and editor, as the shell sees them. The shell calls only these functions; the
// cutter's own modules replace the bodies below when the editor lands.
//
//   renderCutterTab(view)  -> markup of everything under the tab bar (input area, destination
//                            box via view.destinationBox(), action area via view.cancelButton())
//   bindCutterTab(root, view) binds that markup's handlers after every render
//   cutterHasInput()       -> whether the main button may run
//   runCutterMainAction(view) the main button of the tab
//   openEditor(path, view)  opens the editor on a local media path (drop zone, dropped files)
//   renderEditor(view) / bindEditor(root, view) draw the editor while state.editorOpen
//   layoutEditor()          lays the editor out again (window resize)
import { state, t } from '../core.js';
import { escapeHtml } from '../util.js';

export function renderCutterTab(view) {
  return `
    <div class="cutter-note">✂️ ${escapeHtml(t('cutterManualEditorDesc'))}</div>
    ${view.destinationBox({ archiveRow: false })}
    <div class="action-area">
      <button type="button" id="mainBtn" class="main-btn" data-ripple disabled>${escapeHtml(t('convertBtnCutter'))}</button>
      ${view.cancelButton()}
    </div>`;
}

export function bindCutterTab(root, view) {
  view.bindDestinationBox(root);
}

export function cutterHasInput() {
  return false;
}

export async function runCutterMainAction(view) {}

export async function openEditor(path, view) {
  console.warn('The cutter editor is not available in this build:', path);
}

export function renderEditor(view) {
  return '';
}

export function bindEditor(root, view) {}

export function layoutEditor() {}
