// `render`: rebuilds the whole container from state and binds every handler again.
import { state } from '../core.js';
import { titleBarMarkup, loaderMarkup, footerMarkup, bindFrame } from './frame.js';
import { resultDialogMarkup, bindResultDialog } from './result_dialog.js';
import { mainPanelMarkup, bindMainPanel } from '../screens/main_panel.js';
import { renderEditor, bindEditor } from '../cutter/index.js';
import { followThemeBackground } from './window.js';

export function renderApp() {
  const root = document.getElementById('app');
  if (!root) return;
  const classes = ['panel-container', `mode-${state.activeTab}`, `theme-${state.theme}`];
  if (state.editorOpen) classes.push('editing');
  let content;
  if (state.editorOpen) content = renderEditor();
  else if (state.loaderVisible) content = loaderMarkup();
  else content = mainPanelMarkup();
  root.innerHTML = `
    <div class="${classes.join(' ')}" id="panel">
      ${titleBarMarkup()}
      <div class="content">${content}</div>
      ${footerMarkup()}
      ${resultDialogMarkup()}
    </div>`;
  bindFrame(root);
  if (state.editorOpen) bindEditor(root);
  else if (!state.loaderVisible) bindMainPanel(root);
  bindResultDialog(root);
  followThemeBackground(document.getElementById('panel'));
}
