// Window size of the main panel, and the window's background following the theme.
import { appWindow } from '../bridge.js';

export const MAIN_WIDTH = 475;
export const MAIN_HEIGHT = 720;

// Fixes the window at the main panel's size and makes it not resizable.
export async function restoreMainWindow() {
  try {
    await appWindow.setMinSize(MAIN_WIDTH, MAIN_HEIGHT);
    await appWindow.setMaxSize(MAIN_WIDTH, MAIN_HEIGHT);
    await appWindow.setSize(MAIN_WIDTH, MAIN_HEIGHT);
    await appWindow.setResizable(false);
  } catch (error) {
    console.error('Failed to restore main window size:', error);
  }
}

let shownBackground = '';

// Gives the document and the window the background of the panel's theme, so that a resize or a slow
// first frame uncovers that colour instead of white. The host hears of it only when it changes.
export function followThemeBackground(panel) {
  if (!panel || typeof getComputedStyle !== 'function') return;
  const colour = getComputedStyle(panel).backgroundColor;
  if (!colour || colour === shownBackground) return;
  shownBackground = colour;
  document.documentElement.style.backgroundColor = colour;
  appWindow.setBackground(colour).catch((error) => console.error('Failed to set the window background:', error));
}
