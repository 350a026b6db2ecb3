// "Show in folder" everywhere on the page: the host shows the file in its folder (the file manager, else the
// folder's default handler); when neither could, the error line says so.
import { showError, render } from '../core.js';
import { invoke } from '../bridge.js';

export async function showInFolder(path) {
  try {
    await invoke('show_file_in_folder', { path });
  } catch (error) {
    console.error('Failed to show the file in its folder:', error);
    showError(error);
    render();
  }
}
