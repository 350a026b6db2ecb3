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
