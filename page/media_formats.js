// The host's media format table (GET /media-formats.json, built from core/media_formats.json): loaded once
// at start-up, before the screens ask it which files they accept and which formats they offer.

let table = { extensions: [], targets: {} };

// Takes a table in the layout of core/media_formats.json.
export function useMediaFormats(data) {
  table = data;
}

// Fetches the host's table; the page starts its screens after this.
export async function loadMediaFormats(fetchJson = fetch) {
  const response = await fetchJson('/media-formats.json', { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`media formats unavailable (${response.status})`);
  useMediaFormats(await response.json());
}

// The table's entries (extension, kind, content_type, uses) having `use`, in the table's order.
export function entriesWith(use) {
  return table.extensions.filter((entry) => entry.uses.includes(use));
}

// The lower-case extensions, without the dot, having `use`.
export function extensionsWith(use) {
  return entriesWith(use).map((entry) => entry.extension);
}

// The formats a media kind offers, as { extension, format }; the first is the kind's default.
export function targetsOf(kind) {
  return table.targets[kind] ?? [];
}

// The encoders the table's encoder settings name (cuts, ranges, drops), per output extension in upper case,
// the picture's before the sound's, e.g. [['MP3', ['libmp3lame']], ['WEBM', ['libvpx-vp9', 'libopus']]];
// stream copies are not encoders and are left out.
export function namedEncoders() {
  const settings = table.encoders ?? {};
  const byLabel = new Map();
  const extensionOf = (format) => Object.values(table.targets ?? {}).flat()
    .find((target) => target.format === format)?.extension ?? format;
  for (const [use, formats] of Object.entries(settings)) {
    if (use === 'about' || use === 'uses' || typeof formats !== 'object') continue;
    for (const [format, value] of Object.entries(formats)) {
      if (format === '*') continue;
      const lists = Array.isArray(value) ? [value] : Object.values(value ?? {}).filter(Array.isArray);
      const label = extensionOf(format).toUpperCase();
      const found = byLabel.get(label) ?? { video: [], audio: [] };
      for (const list of lists) {
        list.forEach((option, index) => {
          const encoder = list[index + 1];
          if (!encoder || encoder === 'copy') return;
          if (option === '-c:v' || option === '-codec:v') found.video.push(encoder);
          if (option === '-c:a' || option === '-codec:a') found.audio.push(encoder);
        });
      }
      byLabel.set(label, found);
    }
  }
  return [...byLabel].map(([label, { video, audio }]) => [label, [...new Set([...video, ...audio])]])
    .filter(([, encoders]) => encoders.length > 0);
}
