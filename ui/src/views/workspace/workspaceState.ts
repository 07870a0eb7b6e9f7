// The workspace's list, selection, detail and notice, changed only through
// this reducer. The list is flat: ids newest first plus the records by id.
import type { SessionDetail, SessionFilter, SessionSummary } from "../../api/types";
import { matchesFilter, sortKey, sortNewestFirst, toSummary } from "../../model/sessions";

export interface WorkspaceState {
  ids: string[];
  byId: Record<string, SessionSummary>;
  selectedId: string | null;
  detail: SessionDetail | null;
  message: string;
}

export type WorkspaceAction =
  | { type: "listLoaded"; records: SessionSummary[] }
  | { type: "liveEvents"; events: SessionDetail[]; filter: SessionFilter }
  | { type: "select"; id: string }
  | { type: "detailLoaded"; id: string; detail: SessionDetail }
  | { type: "detailFailed"; id: string; message: string }
  | { type: "cleared" }
  | { type: "message"; text: string };

export const initialWorkspaceState: WorkspaceState = {
  ids: [],
  byId: {},
  selectedId: null,
  detail: null,
  message: "",
};

/** Keeps the selection while its row is listed, else moves it to the first row. */
function keepSelection(selectedId: string | null, ids: string[], byId: Record<string, SessionSummary>): string | null {
  if (selectedId !== null && Object.hasOwn(byId, selectedId)) return selectedId;
  return ids.length > 0 ? ids[0] : null;
}

function withSelection(state: WorkspaceState, selectedId: string | null): WorkspaceState {
  return { ...state, selectedId, detail: selectedId === null ? null : state.detail };
}

/** Index at which a record with this key goes: before the first row whose key is not greater. */
function insertionIndex(ids: string[], byId: Record<string, SessionSummary>, key: number): number {
  let low = 0;
  let high = ids.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (sortKey(byId[ids[mid]].startedAt) > key) low = mid + 1;
    else high = mid;
  }
  return low;
}

function applyLiveEvents(state: WorkspaceState, events: SessionDetail[], filter: SessionFilter): WorkspaceState {
  const ids = state.ids.slice();
  const byId = { ...state.byId };
  let selectedId = state.selectedId;
  let detail = state.detail;
  for (const event of events) {
    const summary = toSummary(event);
    if (Object.hasOwn(byId, summary.id)) {
      ids.splice(ids.indexOf(summary.id), 1);
      delete byId[summary.id];
    }
    if (matchesFilter(summary, filter)) {
      // The list is kept sorted, so putting the record first and sorting stably
      // is the same as inserting it ahead of the rows with an equal key.
      ids.splice(insertionIndex(ids, byId, sortKey(summary.startedAt)), 0, summary.id);
      byId[summary.id] = summary;
    }
    selectedId = keepSelection(selectedId, ids, byId);
    if (detail !== null && detail.id === event.id) detail = event;
  }
  return { ...state, ids, byId, selectedId, detail: selectedId === null ? null : detail };
}

export function workspaceReducer(state: WorkspaceState, action: WorkspaceAction): WorkspaceState {
  switch (action.type) {
    case "listLoaded": {
      // The back end lists in arrival order, oldest first. Reversed before the
      // stable sort, rows of the same second come newest first as well, the
      // order live inserts give them.
      const sorted = sortNewestFirst([...action.records].reverse());
      const ids = sorted.map((record) => record.id);
      const byId: Record<string, SessionSummary> = {};
      for (const record of sorted) byId[record.id] = record;
      return withSelection({ ...state, ids, byId }, keepSelection(state.selectedId, ids, byId));
    }
    case "liveEvents":
      return action.events.length === 0 ? state : applyLiveEvents(state, action.events, action.filter);
    case "select":
      return state.selectedId === action.id ? state : { ...state, selectedId: action.id };
    case "detailLoaded":
      return state.selectedId === action.id ? { ...state, detail: action.detail } : state;
    case "detailFailed":
      return state.selectedId === action.id ? { ...state, detail: null, message: action.message } : state;
    case "cleared":
      return { ...state, ids: [], byId: {}, selectedId: null, detail: null };
    case "message":
      return { ...state, message: action.text };
  }
}
