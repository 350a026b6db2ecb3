// The page's only road to the host: command invocations, window operations and events over loopback.

// A failed invocation: `message` is the English text, `code` the kind of failure, `key` and `args` the
// catalogue entry the text is made of and the values of its slots (key null when the host named none). The
// host's codes are "invalid_argument", "not_found", "cancelled", "tool_failed", "network" and "failed"; when
// no host answered, or its answer was not an envelope, the code is "unreachable".
export class CommandError extends Error {
  constructor(message, code, key = null, args = []) {
    super(message);
    this.name = 'CommandError';
    this.code = code;
    this.key = key;
    this.args = args;
  }
}

// The launch token the host wrote into the page document; the host runs a command only when the request
// carries it in this header (the cookie alone would also come with other pages' requests).
function launchToken() {
  const meta = typeof document === 'undefined' ? null : document.querySelector('meta[name="plenatrix-token"]');
  return meta ? meta.content : '';
}

async function post(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Plenatrix-Token': launchToken() },
      body: JSON.stringify(body ?? {}),
    });
  } catch (error) {
    const cause = `${error && error.message ? error.message : error}`;
    throw new CommandError(`Host unreachable: ${cause}`, 'unreachable', 'hostUnreachable', [cause]);
  }
  let envelope;
  try {
    envelope = await response.json();
  } catch {
    const answer = `${response.status} ${response.statusText}`.trim();
    throw new CommandError(`Host answered ${answer}`, 'unreachable', 'hostBadAnswer', [answer]);
  }
  if (envelope && typeof envelope === 'object' && Object.hasOwn(envelope, 'error')) {
    const key = typeof envelope.key === 'string' ? envelope.key : null;
    const args = Array.isArray(envelope.args) ? envelope.args.map(String) : [];
    throw new CommandError(String(envelope.error), typeof envelope.code === 'string' ? envelope.code : 'failed', key,
      args);
  }
  if (envelope && typeof envelope === 'object' && Object.hasOwn(envelope, 'ok')) return envelope.ok;
  throw new CommandError(`Host answered ${response.status} without a result`, 'unreachable', 'hostNoResult',
    [String(response.status)]);
}

// Runs a host command; resolves with its value, rejects with a CommandError.
export function invoke(command, args = {}) {
  return post(`/invoke/${encodeURIComponent(command)}`, args);
}

function windowOp(op, args = {}) {
  return post(`/window/${op}`, args);
}

export const appWindow = {
  setMinSize: (width, height) => windowOp('set_min_size', { width, height }),
  setMaxSize: (width, height) => windowOp('set_max_size', { width, height }),
  setSize: (width, height) => windowOp('set_size', { width, height }),
  setResizable: (resizable) => windowOp('set_resizable', { resizable }),
  center: () => windowOp('center'),
  minimize: () => windowOp('minimize'),
  // The window's ✕: hides it to the tray, or ends the application when the desktop shows no tray.
  close: () => windowOp('close'),
  // Ends the application; unless `confirmed`, the host asks back ("quit-requested") while jobs run.
  quit: (confirmed) => windowOp('quit', { confirmed: confirmed === true }),
  startDragging: () => windowOp('start_dragging'),
  // The files a launch asked the window to open that the page has not taken yet:
  // {paths, missing}, or null without a window.
  takeOpenedFiles: () => windowOp('take_opened_files'),
  // The colour the window shows where the page has not painted yet (a CSS colour).
  setBackground: (color) => windowOp('set_background', { color }),
};

// Opens a URL with the system's default handler.
export function openUrl(url) {
  return windowOp('open_url', { url: String(url) });
}

// The address under which the host serves a local file for preview.
export function localMediaUrl(path) {
  return `/media?path=${encodeURIComponent(path)}`;
}

// ---- Events: one WebSocket, reopened when it drops. ----

const handlers = new Map();  // event name -> Set of handlers
const connectedHandlers = new Set();
let socket = null;
let retryDelay = 250;

function dispatch(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  const set = handlers.get(message && message.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: message.event, payload: message.payload });
    } catch (error) {
      console.error('Event handler failed:', error);
    }
  }
}

function connect() {
  if (socket || typeof WebSocket === 'undefined') return;
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const ws = new WebSocket(`${scheme}://${location.host}/events`);
  socket = ws;
  ws.addEventListener('open', () => {
    retryDelay = 250;
    for (const handler of [...connectedHandlers]) {
      try {
        handler();
      } catch (error) {
        console.error('Event handler failed:', error);
      }
    }
  });
  ws.addEventListener('message', (event) => {
    if (typeof event.data === 'string') dispatch(event.data);
  });
  ws.addEventListener('close', () => {
    if (socket !== ws) return;
    socket = null;
    setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 5000);
  });
}

// Calls handler({event, payload}) for every event of that name; resolves to a function that stops it.
export async function listen(name, handler) {
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name).add(handler);
  connect();
  return () => handlers.get(name)?.delete(handler);
}

// Calls handler() whenever the event socket has opened: the first time and after every reconnection.
// Events sent while it was closed are lost, so state the host keeps for the page is read again then.
export function onEventsConnected(handler) {
  connectedHandlers.add(handler);
  if (socket && socket.readyState === WebSocket.OPEN) handler();
  else connect();
  return () => connectedHandlers.delete(handler);
}
