// The cutter as the shell sees it: the Cutter tab and the editor that replaces the panel.
//
//   renderCutterTab(view) / bindCutterTab(root, view)  the tab under the tab bar
//   cutterHasInput()           whether the tab's buttons may run
//   runCutterMainAction()      the tab's main button: fetch the link or take the local file, then edit
//   runDirectCut()             "Direct Cut & Save": the link's range cut straight into the download folder
//   openEditor(path)           opens the editor on a local media path (drop zone, dropped files)
//   renderEditor() / bindEditor(root)  the editor's markup and handlers while state.editorOpen
//   addDropsPaths(paths)       files dropped or chosen join the Drops mode's list
//   startDropReports()         follows the host's "drop-result" reports
//   layoutEditor()             lays the editor out again (window resize)
export { renderCutterTab, bindCutterTab, cutterHasInput, runCutterMainAction, runDirectCut } from './tab.js';
export { openEditor, renderEditor, bindEditor, layoutEditor } from './editor.js';
export { addDropsPaths, startDropReports } from './drops.js';
