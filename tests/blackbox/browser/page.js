// The bridge's client as the hosted configuration app is one: fetch and WebSocket from a page, with
// CORS, preflights and the WebSocket handshake left to the browser. Each step is recorded as the page
// saw it, so the test can compare it; a step that throws is recorded too, and the run goes on or stops.
"use strict";

const BRIDGE = "http://127.0.0.1:38950";
const BRIDGE_WS = "ws://127.0.0.1:38950/ws";
const EVENT_WAIT_MS = 5000;

function describe(error) {
  return `${error && error.name}: ${error && error.message}`;
}

async function call(method, path, { token, json } = {}) {
  const headers = {};
  if (token) headers["Authorization"] = `Bearer ${token}`;
  const init = { method, headers, cache: "no-store", mode: "cors" };
  if (json !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
  }
  try {
    const reply = await fetch(BRIDGE + path, init);
    return { ok: true, status: reply.status, contentType: reply.headers.get("content-type"), body: await reply.text() };
  } catch (error) {
    return { ok: false, error: describe(error) };
  }
}

class EventStream {
  constructor(url) {
    this.frames = [];
    this.errors = 0;
    this.waiters = [];
    this.closed = null;
    this.ws = new WebSocket(url);
    this.opened = new Promise((resolve) => {
      this.ws.onopen = () => resolve({ ok: true, protocol: this.ws.protocol, extensions: this.ws.extensions });
      this.ws.onerror = () => { this.errors += 1; resolve({ ok: false }); };
    });
    this.ended = new Promise((resolve) => {
      this.ws.onclose = (e) => {
        this.closed = { code: e.code, reason: e.reason, wasClean: e.wasClean };
        resolve(this.closed);
        this.wake();
      };
    });
    this.ws.onmessage = (e) => {
      this.frames.push(typeof e.data === "string" ? e.data : `<binary ${String(e.data)}>`);
      this.wake();
    };
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  // The first frame of the given type not taken yet, or null after the wait.
  async next(type, ms = EVENT_WAIT_MS) {
    const deadline = Date.now() + ms;
    this.taken = this.taken || new Set();
    for (;;) {
      for (let i = 0; i < this.frames.length; i += 1) {
        if (this.taken.has(i)) continue;
        let value;
        try { value = JSON.parse(this.frames[i]); } catch (error) { continue; }
        if (value && value.type === type) {
          this.taken.add(i);
          return value;
        }
      }
      const left = deadline - Date.now();
      if (left <= 0 || this.closed) return null;
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, left);
      });
    }
  }

  // Closes from the page's side and tells how the close went.
  async close(ms = 4000) {
    const started = Date.now();
    this.ws.close(1000, "page done");
    const result = await Promise.race([this.ended, new Promise((r) => setTimeout(() => r(null), ms))]);
    return { result, ms: Date.now() - started };
  }
}

function tokenOf(step) {
  if (!step.ok || step.status !== 200) return null;
  try { return JSON.parse(step.body).token || null; } catch (error) { return null; }
}

// The whole session as the app runs it, with the event stream open before the remote is selected so
// that the session events reach it.
async function runFlow({ deviceId, serial }) {
  const out = { origin: location.origin, steps: {}, ws: {}, frames: [] };
  let stream = null;
  try {
    out.steps.health = await call("GET", "/health");
    out.steps.handshake = await call("POST", "/session/handshake");
    const token = tokenOf(out.steps.handshake);
    if (!token) throw new Error("no token from the handshake");
    out.steps.devices = await call("GET", "/devices", { token });

    stream = new EventStream(`${BRIDGE_WS}?token=${encodeURIComponent(token)}`);
    out.ws.open = await stream.opened;
    if (!out.ws.open.ok) throw new Error("event stream did not open");

    const id = encodeURIComponent(deviceId);
    out.steps.connect = await call("POST", `/devices/${id}/connect`, { token, json: { id: deviceId, serial } });
    out.ws.connected = await stream.next("session.connected");
    out.steps.packages = await call("GET", `/devices/${id}/packages`, { token });
    out.steps.disconnect = await call("POST", `/devices/${id}/disconnect`, { token });
    out.ws.disconnected = await stream.next("session.disconnected");
  } catch (error) {
    out.error = describe(error);
  }
  if (stream) {
    out.frames = stream.frames.slice();
    out.ws.errors = stream.errors;
  }
  return out;
}

// What a page on an origin the bridge does not allow gets: even with a token taken elsewhere.
async function runRefused({ token }) {
  const out = { origin: location.origin, steps: {} };
  out.steps.health = await call("GET", "/health");
  out.steps.handshake = await call("POST", "/session/handshake");
  out.token = tokenOf(out.steps.handshake);
  out.steps.devices = await call("GET", "/devices", { token });
  const stream = new EventStream(`${BRIDGE_WS}?token=${encodeURIComponent(token)}`);
  out.ws = { open: await stream.opened };
  out.ws.closed = await Promise.race([stream.ended, new Promise((r) => setTimeout(() => r(null), EVENT_WAIT_MS))]);
  out.ws.frames = stream.frames.slice();
  return out;
}

// The page closes the event stream; the close handshake ends with the bridge's own Close frame.
async function runClose({ token, ms }) {
  const stream = new EventStream(`${BRIDGE_WS}?token=${encodeURIComponent(token)}`);
  const open = await stream.opened;
  if (!open.ok) return { open };
  return { open, close: await stream.close(ms) };
}

window.runFlow = runFlow;
window.runClose = runClose;
window.runRefused = runRefused;
document.getElementById("state").textContent = "ready";
