// Entry point of the page: installs the page-wide handlers and starts the application.
import { setRenderer, state } from './core.js';
import { renderApp } from './shell/render.js';
import { installGuards } from './shell/guards.js';
import { installRipples } from './shell/ripple.js';
import { installPageDrop } from './shell/drop.js';
import { installQuit } from './shell/quit.js';
import { installKeys } from './shell/keys.js';
import { startup } from './shell/startup.js';
import { layoutEditor, startDropReports } from './cutter/index.js';
import { loadMediaFormats } from './media_formats.js';
import { startJobList } from './jobs/list.js';
import { startAnnouncer } from './jobs/announce.js';
import { loadCatalogue } from './i18n/index.js';
import { restoreChoices } from './screens/convert.js';

// The token in the address only authenticates the first load (the host answers with a cookie and
// writes the token into the document for the bridge); keep it out of the address bar and the history.
if (new URLSearchParams(location.search).has('token')) {
  history.replaceState(null, '', location.pathname);
}

setRenderer(renderApp);
installGuards();
installRipples();
installPageDrop();
installQuit();
installKeys();
startJobList();
startDropReports();
startAnnouncer();
window.addEventListener('resize', () => {
  if (state.editorOpen) layoutEditor();
});
// The screens read the host's text catalogue and media format table; both arrive before they are first drawn.
Promise.all([
  loadCatalogue().catch((error) => console.error('Failed to load the texts:', error)),
  loadMediaFormats().catch((error) => console.error('Failed to load the media formats:', error)),
]).finally(() => {
  restoreChoices();
  startup();
});
