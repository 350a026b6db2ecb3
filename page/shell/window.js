// Window size of the main panel.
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
