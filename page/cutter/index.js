// The cutter as the shell sees it: the Cutter tab and the editor that replaces the panel.
//
//   renderCutterTab(view) / bindCutterTab(root, view)  the tab under the tab bar
//   cutterHasInput()       whether the tab's buttons may run
//   runCutterMainAction(view)  the tab's main button
//   openEditor(path, view) opens the editor on a local media path (drop zone, dropped files)
//   renderEditor(view) / bindEditor(root, view)  the editor while state.editorOpen
//   layoutEditor()         lays the editor out again (window resize)
export { renderCutterTab, bindCutterTab, cutterHasInput, runCutterMainAction, runDirectCut } from './tab.js';
export { openEditor, renderEditor, bindEditor, layoutEditor } from './editor.js';
