// The three back-end events. Each resolves with its unsubscribe function; in
// preview mode they subscribe to nothing.
import { listen, type Unsubscribe } from "./bridge";
import type { AppStatus, SessionDetail } from "./types";

export function onStatusChanged(handler: (status: AppStatus) => void): Promise<Unsubscribe> {
  return listen("capture://status-changed", handler);
}

export function onSessionCreated(handler: (session: SessionDetail) => void): Promise<Unsubscribe> {
  return listen("capture://session-created", handler);
}

export function onSessionUpdated(handler: (session: SessionDetail) => void): Promise<Unsubscribe> {
  return listen("capture://session-updated", handler);
}

/**
 * Starts subscriptions and returns the function that undoes them; a
 * subscription that completes after that has been called is undone at once.
 */
export function subscribeAll(subscriptions: Promise<Unsubscribe>[]): () => void {
  let active = true;
  const undo: Unsubscribe[] = [];
  for (const subscription of subscriptions) {
    subscription.then(
      (unsubscribe) => (active ? undo.push(unsubscribe) : unsubscribe()),
      () => {},
    );
  }
  return () => {
    active = false;
    for (const unsubscribe of undo.splice(0)) unsubscribe();
  };
}
