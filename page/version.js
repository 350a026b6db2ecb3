// The comparison of version texts used by the update check. The application's own version comes from
// the host (its /page-settings.json), which is built with it.

function versionParts(text) {
  return String(text).split('.').map((part) => {
    const n = Number(part);
    return part.trim() !== '' && Number.isFinite(n) ? n : 0;
  });
}

// True when version a is newer than version b, compared part by part.
export function isNewerVersion(a, b) {
  const pa = versionParts(a);
  const pb = versionParts(b);
  const length = Math.max(pa.length, pb.length);
  for (let i = 0; i < length; i += 1) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}
