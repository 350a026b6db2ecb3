// The host's media format table read from its source file and handed to the page's module, for the page
// modules tested under node (in the browser the page fetches the same table from the host).
import fs from 'node:fs';
import path from 'node:path';
import { useMediaFormats } from '../../page/media_formats.js';

export const TABLE_FILE = path.resolve(import.meta.dirname, '../../core/media_formats.json');
export const MEDIA_TABLE = JSON.parse(fs.readFileSync(TABLE_FILE, 'utf8'));
useMediaFormats(MEDIA_TABLE);
