// The link grabber's popup: sends the admitted links of this window's tabs to the desktop application.
// The host writes this file out with its token, the link receiver's port and the non-media keyword list filled in.

const WS_TOKEN = "%%WS_TOKEN%%";
const WS_PORT = %%WS_PORT%%;
const NON_MEDIA_KEYWORDS = %%NON_MEDIA_KEYWORDS%%;

const RED = '#ff3333';
const BLUE = '#00aaff';
const GREEN = '#33ff33';
const PRIVATE_172_PREFIXES = Array.from({ length: 16 }, (_, i) => `172.${16 + i}.`);

// The desktop application's admission test: plain web links to neither this machine, a private
// network nor a site without downloadable media.
function isSupportedMediaUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  const host = url.hostname.toLowerCase();
  if (!host) return false;
  if (host === 'localhost' || host === '127.0.0.1' || host === '0.0.0.0' || host === '[::1]') return false;
  if (host.endsWith('.local') || host.startsWith('192.168.') || host.startsWith('10.')) return false;
  if (PRIVATE_172_PREFIXES.some((prefix) => host.startsWith(prefix))) return false;
  const href = url.href;
  for (const keyword of NON_MEDIA_KEYWORDS) {
    if (host.includes(keyword)) return false;
    if (keyword.includes('/') && href.includes(keyword)) return false;
  }
  return true;
}

function setStatus(text, color) {
  const status = document.getElementById('status');
  status.textContent = text;
  if (color) status.style.color = color;
}

async function sendTabs() {
  setStatus('Querying tabs...', BLUE);
  let urls;
  try {
    const tabs = await chrome.tabs.query({ currentWindow: true });
    urls = tabs
      .map((tab) => tab.url)
      .filter((url) => typeof url === 'string' && url.startsWith('http') && isSupportedMediaUrl(url));
  } catch {
    setStatus('Error processing tabs.', RED);
    return;
  }
  if (urls.length === 0) {
    setStatus('No media URLs found.', RED);
    return;
  }
  setStatus('Connecting...');
  let socket;
  try {
    socket = new WebSocket(`ws://127.0.0.1:${WS_PORT}`);
  } catch {
    setStatus('Connection failed. Is the desktop application open?', RED);
    return;
  }
  socket.addEventListener('open', () => {
    setStatus(`Sending ${urls.length} tabs...`);
    socket.send(JSON.stringify({ token: WS_TOKEN, urls }));
    setStatus('Sent successfully!', GREEN);
    setTimeout(() => {
      socket.close();
      window.close();
    }, 800);
  });
  socket.addEventListener('error', () => {
    setStatus('Connection failed. Is the desktop application open?', RED);
  });
}

document.getElementById('send-btn').addEventListener('click', () => {
  sendTabs().catch(() => setStatus('Error processing tabs.', RED));
});
