import { describe, expect, it } from "vitest";
import { emptyFilter, type SessionDetail, type SessionFilter } from "../../api/types";
import { toSummary } from "../../model/sessions";
import { initialWorkspaceState, workspaceReducer, type WorkspaceAction, type WorkspaceState } from "./workspaceState";

function detail(id: string, startedAt: string, overrides: Partial<SessionDetail> = {}): SessionDetail {
  return {
    id,
    method: "GET",
    status: 200,
    scheme: "HTTPS",
    host: `${id}.example.com`,
    path: "/",
    contentType: "application/json",
    size: 1,
    durationMs: 1,
    startedAt,
    decrypted: true,
    url: `https://${id}.example.com/`,
    remoteAddress: "127.0.0.1:1",
    requestHeaders: [],
    responseHeaders: [],
    requestBodyKind: "empty",
    requestBody: "",
    responseBodyKind: "json",
    responseBody: "{}",
    error: null,
    ...overrides,
  };
}

const run = (actions: WorkspaceAction[], state: WorkspaceState = initialWorkspaceState) =>
  actions.reduce(workspaceReducer, state);

const loaded = (...details: SessionDetail[]) => run([{ type: "listLoaded", records: details.map(toSummary) }]);

const live = (events: SessionDetail[], filter: SessionFilter = emptyFilter): WorkspaceAction => ({
  type: "liveEvents",
  events,
  filter,
});

describe("applying a list", () => {
  it("sorts newest first and selects the first row when nothing is selected", () => {
    const state = loaded(detail("a", "10:00:01"), detail("b", "10:00:03"), detail("c", "10:00:02"));
    expect(state.ids).toEqual(["b", "c", "a"]);
    expect(state.selectedId).toBe("b");
  });

  it("puts the later arrival first among rows of the same second, as a live insert would", () => {
    const listed = loaded(detail("a", "10:00:01"), detail("b", "10:00:01"), detail("c", "10:00:00"));
    expect(listed.ids).toEqual(["b", "a", "c"]);
    const streamed = run([live([detail("c", "10:00:00"), detail("a", "10:00:01"), detail("b", "10:00:01")])]);
    expect(streamed.ids).toEqual(listed.ids);
  });

  it("keeps a selection that is still listed, moves it otherwise, empties the pane with no rows", () => {
    let state = run([{ type: "select", id: "a" }], loaded(detail("a", "10:00:01"), detail("b", "10:00:03")));
    state = run([{ type: "detailLoaded", id: "a", detail: detail("a", "10:00:01") }], state);
    state = run([{ type: "listLoaded", records: [toSummary(detail("a", "10:00:01"))] }], state);
    expect(state.selectedId).toBe("a");
    expect(state.detail?.id).toBe("a");
    state = run([{ type: "listLoaded", records: [toSummary(detail("c", "10:00:09"))] }], state);
    expect(state.selectedId).toBe("c");
    state = run([{ type: "listLoaded", records: [] }], state);
    expect(state.selectedId).toBeNull();
    expect(state.detail).toBeNull();
  });
});

describe("live events", () => {
  it("inserts, replaces and removes rows by the current filter", () => {
    const errorsOnly = { ...emptyFilter, statusGroup: "4" };
    let state = run([live([detail("x", "10:00:00", { status: 200 })], errorsOnly)]);
    expect(state.ids).toEqual([]);
    state = run([live([detail("x", "10:00:00", { status: 404 })], errorsOnly)], state);
    expect(state.ids).toEqual(["x"]);
    expect(state.byId.x.status).toBe(404);
    state = run([live([detail("x", "10:00:00", { status: 200 })], errorsOnly)], state);
    expect(state.ids).toEqual([]);
    expect(state.byId).toEqual({});
  });

  it("places a record ahead of rows with an equal key and keeps the list sorted", () => {
    let state = loaded(detail("a", "10:00:05"), detail("b", "10:00:01"), detail("c", "10:00:03"));
    state = run([live([detail("d", "10:00:03"), detail("e", "23:00:00"), detail("f", "bad")])], state);
    expect(state.ids).toEqual(["e", "a", "d", "c", "b", "f"]);
    // An update of an existing row moves it ahead of its equals too.
    state = run([live([detail("c", "10:00:03", { status: 500 })])], state);
    expect(state.ids).toEqual(["e", "a", "c", "d", "b", "f"]);
  });

  it("applies a batch as if its events came one by one", () => {
    const start = run([{ type: "select", id: "s" }], loaded(detail("s", "10:00:00"), detail("t", "09:00:00")));
    const filter = { ...emptyFilter, statusGroup: "2" };
    const events = [detail("s", "10:00:00", { status: 500 }), detail("n", "11:00:00")];
    const batched = run([live(events, filter)], start);
    const oneByOne = run(events.map((event) => live([event], filter)), start);
    expect(batched).toEqual(oneByOne);
    // The selection moved to the first row when "s" left, and stays there.
    expect(batched.selectedId).toBe("t");
  });

  it("replaces the shown detail only for its own session", () => {
    let state = loaded(detail("a", "10:00:00"), detail("b", "10:00:01"));
    state = run([{ type: "select", id: "a" }, { type: "detailLoaded", id: "a", detail: detail("a", "10:00:00") }], state);
    const shown = state.detail;
    state = run([live([detail("b", "10:00:01", { status: 201 })])], state);
    expect(state.detail).toBe(shown);
    const update = detail("a", "10:00:00", { responseBody: '{"done":true}' });
    state = run([live([update])], state);
    expect(state.detail).toBe(update);
  });
});

describe("detail replies and clearing", () => {
  it("drops a detail reply or failure for an id that is no longer selected", () => {
    let state = run([{ type: "select", id: "b" }], loaded(detail("a", "10:00:00"), detail("b", "10:00:01")));
    state = run([{ type: "detailLoaded", id: "a", detail: detail("a", "10:00:00") }], state);
    expect(state.detail).toBeNull();
    state = run([{ type: "detailFailed", id: "a", message: "加载请求详情失败：x" }], state);
    expect(state.message).toBe("");
    state = run([{ type: "detailLoaded", id: "b", detail: detail("b", "10:00:01") }], state);
    state = run([{ type: "detailFailed", id: "b", message: "加载请求详情失败：session not found" }], state);
    expect(state.detail).toBeNull();
    expect(state.message).toBe("加载请求详情失败：session not found");
  });

  it("clearing empties list, selection and detail but keeps the message", () => {
    let state = run([{ type: "message", text: "已导出到 /tmp/x" }], loaded(detail("a", "10:00:00")));
    state = run([{ type: "detailLoaded", id: "a", detail: detail("a", "10:00:00") }, { type: "cleared" }], state);
    expect(state).toEqual({ ...initialWorkspaceState, message: "已导出到 /tmp/x" });
  });
});
