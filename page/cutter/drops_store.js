// The Drops mode without the DOM: which drop command a list of links or files goes to, the host's
// "drop-result" reports by job id, and the runs the Cutter tab lists.
import { batchEntries, isValidLink, isMediaPath } from '../media.js';

// How long a finished drop command waits for its report before the page lists it without one.
const REPORT_GRACE_MS = 3000;
// Finished runs the tab keeps listed.
const RUNS_KEPT = 5;

const reports = new Map();  // drop job id -> its drop-result payload
const waiters = new Map();  // id -> [resolve]
const started = new Set();  // ids of the drop jobs this page started and lists itself once they end

// The entries' command: one link `smart_cutter_mode_a`, several `smart_cutter_mode_b`, one file
// `smart_cutter_mode_a_local`, several `smart_cutter_mode_b_local`; {command, args, title, source}, or {error}
// with the catalogue key of what is wrong (nothing given, a bad link or path, links and files mixed).
export function dropsPlan(text) {
  const entries = batchEntries(text);
  if (entries.length === 0) return { error: 'errorInvalidUrl' };
  const links = entries.filter((entry) => entry.startsWith('http'));
  if (links.length > 0 && links.length < entries.length) return { error: 'errorDropsMixed' };
  if (links.length > 0) {
    if (!links.every((link) => isValidLink(link, 'cutter'))) return { error: 'errorInvalidUrl' };
    return links.length === 1
      ? { command: 'smart_cutter_mode_a', args: { url: links[0] }, title: links[0], source: links[0] }
      : { command: 'smart_cutter_mode_b', args: { urls: links }, title: 'Drops', source: null };
  }
  if (!entries.every((path) => isMediaPath(path))) return { error: 'errorInvalidLocalPath' };
  if (entries.length === 1) {
    const name = entries[0].split('/').filter((part) => part !== '').pop() ?? entries[0];
    return { command: 'smart_cutter_mode_a_local', args: { localPath: entries[0] }, title: name, source: entries[0] };
  }
  return { command: 'smart_cutter_mode_b_local', args: { localPaths: entries }, title: 'Drops', source: null };
}

// Adds paths to the entries' text, each once, keeping what is there.
export function withPaths(text, paths) {
  const entries = batchEntries(text);
  for (const path of paths) if (typeof path === 'string' && path !== '' && !entries.includes(path)) entries.push(path);
  return entries.join('\n');
}

// A drop job the page starts: its run is listed when its command has answered.
export function startedHere(id) {
  started.add(id);
}

// Keeps one "drop-result" payload: {id, package, archive, tracks: [{input, name, files: [{name, path}]}], failed}.
// A report of a job the page did not start (a retry, a job the host resumed) is listed at once; true then.
export function applyDropResult(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.id !== 'string') return false;
  reports.set(payload.id, payload);
  const waiting = waiters.get(payload.id) ?? [];
  waiters.delete(payload.id);
  for (const resolve of waiting) resolve(payload);
  if (started.has(payload.id)) return false;
  addDropRun({ id: payload.id, report: payload, failure: null });
  return true;
}

// Resolves with the report of the drop job `id`, or null when none came within `grace` milliseconds.
export function dropResultOf(id, grace = REPORT_GRACE_MS) {
  if (reports.has(id)) return Promise.resolve(reports.get(id));
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), grace);
    const waiting = waiters.get(id) ?? [];
    waiting.push((report) => {
      clearTimeout(timer);
      resolve(report);
    });
    waiters.set(id, waiting);
  });
}

// The finished runs the tab lists, newest first: {id, report, failure} (failure as failureOf gives it).
export const dropRuns = [];

export function addDropRun(run) {
  dropRuns.unshift(run);
  return dropRuns.splice(RUNS_KEPT);
}

export function removeDropRun(id) {
  const at = dropRuns.findIndex((run) => run.id === id);
  return at < 0 ? null : dropRuns.splice(at, 1)[0];
}
