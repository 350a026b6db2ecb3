// The polite live region that tells a screen reader when a job ends: "{title}: finished" or
// "{title}: failed: {reason}". One element outside the re-drawn panel, made on first use.
import { t } from '../core.js';
import { topLevelJobs, isFinalStage, onJobsChanged } from './store.js';
import { failureText } from './failure_text.js';
import { titleOf } from './list.js';

let region = null;
const running = new Set();  // ids of top-level jobs seen before their end

function liveRegion() {
  if (region) return region;
  region = document.createElement('div');
  region.id = 'announcer';
  region.className = 'visually-hidden';
  region.setAttribute('role', 'status');
  region.setAttribute('aria-live', 'polite');
  region.setAttribute('aria-atomic', 'true');
  document.body.appendChild(region);
  return region;
}

// What is said when `job` has ended; '' for a cancelled job (the user did that).
export function endingText(job) {
  if (job.stage === 'done') return t('announceFinished', titleOf(job));
  if (job.stage === 'failed') return t('announceFailed', titleOf(job), failureText(job.error, job.reason).text);
  return '';
}

export function announce(text) {
  const element = liveRegion();
  element.textContent = text;
}

// Follows the jobs: each top-level job that was running and has ended is announced once (reading a
// waveform for the editor is part of opening it, not a job the user started).
export function startAnnouncer() {
  liveRegion();
  onJobsChanged(() => {
    const said = [];
    for (const job of topLevelJobs()) {
      if (job.kind === 'waveform') continue;
      if (!isFinalStage(job.stage)) {
        running.add(job.id);
      } else if (running.delete(job.id)) {
        const text = endingText(job);
        if (text) said.push(text);
      }
    }
    if (said.length > 0) announce(said.join('. '));
  });
}
