// The catalogue the host is built with (core/texts.json), put in use for tests that run page modules in node.
import fs from 'node:fs';
import path from 'node:path';
import { useCatalogue } from '../../page/i18n/index.js';

export const TEXTS_FILE = path.resolve(import.meta.dirname, '../../core/texts.json');
export const TEXTS = JSON.parse(fs.readFileSync(TEXTS_FILE, 'utf8'));

useCatalogue(TEXTS);
