// `render`: rebuilds the whole container from state and binds every handler again, keeping the keyboard
// focus on the same control (or moving it into the result dialog while that is open).
import { state } from '../core.js';
import { titleBarMarkup, loaderMarkup, footerMarkup, bindFrame } from './frame.js';
import { resultDialogMarkup, bindResultDialog } from './result_dialog.js';
import { mainPanelMarkup, bindMainPanel } from '../screens/main_panel.js';
import { renderEditor, bindEditor } from '../cutter/index.js';
import { followThemeBackground } from './window.js';

// The attributes that tell a control again after a rebuild when it has no id.
const FOCUS_KEYS = ['data-tab', 'data-kind', 'data-format', 'data-theme', 'data-export-format', 'data-aspect',
  'data-subtitle', 'data-chapters', 'data-entry'];

function focusSelector(element) {
  if (!(element instanceof Element) || element === document.body) return '';
  if (element.id) return `#${CSS.escape(element.id)}`;
  const key = FOCUS_KEYS.find((name) => element.hasAttribute(name));
  return key ? `[${key}="${CSS.escape(element.getAttribute(key))}"]` : '';
}

let drawn = '';

// Where the caret was in the focused text field, and how far the screen was scrolled: a rebuild keeps both.
function viewOf(element) {
  const content = document.querySelector('#panel > .content');
  const text = element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
  let caret = null;
  try {
    if (text && element.selectionStart !== null) caret = [element.selectionStart, element.selectionEnd];
  } catch {
    caret = null;  // a field without a caret
  }
  // The scroll is kept only while the same screen is drawn again.
  const same = drawn === `${state.activeTab}:${state.editorOpen}:${state.loaderVisible}`;
  return { caret, scroll: content && same ? content.scrollTop : 0 };
}

function restoreView(view) {
  const content = document.querySelector('#panel > .content');
  if (content) content.scrollTop = view.scroll;
  drawn = `${state.activeTab}:${state.editorOpen}:${state.loaderVisible}`;
  const element = document.activeElement;
  if (view.caret && (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) {
    try {
      element.setSelectionRange(...view.caret);
    } catch {
      // a field without a caret
    }
  }
}

function restoreFocus(selector) {
  const dialog = document.getElementById('resultDialog');
  if (dialog && !dialog.contains(document.activeElement)) {
    document.getElementById('closeResultBtn')?.focus();
    return;
  }
  if (!selector || (document.activeElement && document.activeElement !== document.body)) return;
  const element = document.querySelector(selector);
  if (element && !element.disabled) element.focus({ preventScroll: true });
}

export function renderApp() {
  const root = document.getElementById('app');
  if (!root) return;
  const focused = focusSelector(document.activeElement);
  const view = viewOf(document.activeElement);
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
  restoreFocus(focused);
  restoreView(view);
}
