// The one place that knows how the page reaches the back end: the native
// bridge injected by the window, the HTTP bridge of headless mode, or nothing
// at all (preview, where every call resolves with its sample fallback).

export type Transport = "native" | "http" | "preview";

export type Unsubscribe = () => void;

interface NativeBridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __DROVANE__?: NativeBridge;
  }
}

export function transport(): Transport {
  if (typeof window === "undefined") return "preview";
  if (window.__DROVANE__) return "native";
  if (document.querySelector('meta[name="drovane-bridge"][content="http"]')) return "http";
  return "preview";
}

/** True inside the window or behind the headless server: a back end answers. */
export function hasBackend(): boolean {
  return transport() !== "preview";
}

function nativeBridge(): NativeBridge {
  return window.__DROVANE__ as NativeBridge;
}

// Turns a non-2xx reply of the HTTP bridge into the error text it carries
// (a JSON string), or a short description when the body is something else.
export async function httpErrorText(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "string") return value;
  } catch {
    // not JSON: fall through
  }
  return text.trim() || `HTTP ${response.status}`;
}

export async function postJson(path: string, body: unknown): Promise<Response> {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? "" : JSON.stringify(body),
    credentials: "same-origin",
  });
}

async function invokeHttp(name: string, args: object | undefined): Promise<unknown> {
  const response = await postJson(`/api/invoke/${encodeURIComponent(name)}`, args ?? {});
  if (!response.ok) throw await httpErrorText(response);
  const text = await response.text();
  return text === "" ? null : JSON.parse(text);
}

/** Sends a command or shell facility through the bridge that is present. */
export function invokeRaw(name: string, args?: object): Promise<unknown> {
  switch (transport()) {
    case "native":
      return nativeBridge().invoke(name, args);
    case "http":
      return invokeHttp(name, args);
    default:
      return Promise.reject(new Error(`no bridge for ${name}`));
  }
}

/**
 * Calls a back-end command. In preview mode it resolves at once with the
 * fallback and reaches nothing; otherwise it resolves with the command's result
 * or rejects with its error text.
 */
export function call<T>(name: string, args: object | undefined, fallback: () => T): Promise<T> {
  if (!hasBackend()) return Promise.resolve(fallback());
  return invokeRaw(name, args) as Promise<T>;
}

// Headless mode: one event stream shared by every subscription.
type Handler = (payload: unknown) => void;
let eventSource: EventSource | null = null;
const httpHandlers = new Map<string, Set<Handler>>();
const streamListeners = new Map<string, (message: MessageEvent) => void>();

function listenHttp(event: string, handler: Handler): Unsubscribe {
  if (!eventSource) eventSource = new EventSource("/api/events", { withCredentials: true });
  let handlers = httpHandlers.get(event);
  if (!handlers) {
    const set = new Set<Handler>();
    handlers = set;
    httpHandlers.set(event, set);
    const listener = (message: MessageEvent) => {
      let payload: unknown;
      try {
        payload = JSON.parse(message.data as string);
      } catch {
        return;
      }
      for (const h of [...set]) h(payload);
    };
    streamListeners.set(event, listener);
    eventSource.addEventListener(event, listener);
  }
  handlers.add(handler);
  return () => {
    const set = httpHandlers.get(event);
    if (!set || !set.delete(handler) || set.size > 0) return;
    const listener = streamListeners.get(event);
    if (listener) eventSource?.removeEventListener(event, listener);
    streamListeners.delete(event);
    httpHandlers.delete(event);
    if (httpHandlers.size === 0) {
      eventSource?.close();
      eventSource = null;
    }
  };
}

/** Subscribes to a back-end event; resolves with the function that undoes it. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const h = handler as Handler;
  switch (transport()) {
    case "native":
      return nativeBridge().listen(event, h);
    case "http":
      return Promise.resolve(listenHttp(event, h));
    default:
      return Promise.resolve(() => {});
  }
}
