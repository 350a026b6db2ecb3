// Entry point of the page: installs the page-wide handlers and starts the application.
import { setRenderer, state } from './core.js';
import { renderApp } from './shell/render.js';
import { installGuards } from './shell/guards.js';
import { installRipples } from './shell/ripple.js';
import { installPageDrop } from './shell/drop.js';
import { startup } from './shell/startup.js';
import { layoutEditor } from './cutter/index.js';
import { loadMediaFormats } from './media_formats.js';
import { startJobList } from './jobs/list.js';
import { loadFailureTable } from './failures.js';

// The token in the address only authenticates the first load (the host answers with a cookie and
// writes the token into the document for the bridge); keep it out of the address bar and the history.
if (new URLSearchParams(location.search).has('token')) {
  history.replaceState(null, '', location.pathname);
}

setRenderer(renderApp);
installGuards();
installRipples();
installPageDrop();
startJobList();
window.addEventListener('resize', () => {
  if (state.editorOpen) layoutEditor();
});
// The failure explanations load beside the media formats without holding the start-up back; until they
// are there (or when they cannot be had) a failure shows its last meaningful line.
loadFailureTable().catch((error) => console.error('Failed to load the failure explanations:', error));
// The screens read the host's media format table; it arrives before they are first drawn.
loadMediaFormats()
  .catch((error) => console.error('Failed to load the media formats:', error))
  .finally(() => startup());
