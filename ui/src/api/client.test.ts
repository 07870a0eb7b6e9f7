import { describe, expect, it } from "vitest";
import { getSessionDetail, listSessions, startCapture } from "./commands";
import { subscribeAll } from "./events";
import { EventStreamParser } from "./sse";
import { emptyFilter } from "./types";
import { progressTracker } from "./updater";

describe("preview fallbacks", () => {
  it("lists the samples through the live-filter rules and falls back to the first sample", async () => {
    expect((await listSessions(emptyFilter)).map((s) => s.id)).toEqual(["1", "2", "3"]);
    expect((await listSessions({ ...emptyFilter, method: "POST" })).map((s) => s.id)).toEqual(["2"]);
    const [summary] = await listSessions({ ...emptyFilter, query: "pinned" });
    expect(Object.keys(summary)).toHaveLength(11);
    expect((await getSessionDetail("missing")).id).toBe("1");
    expect(await startCapture()).toMatchObject({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 3 });
  });
});

describe("subscriptions", () => {
  it("undoes a subscription that completes after its owner was torn down", async () => {
    const undone: string[] = [];
    let complete: (unsubscribe: () => void) => void = () => {};
    const late = new Promise<() => void>((resolve) => (complete = resolve));
    const stop = subscribeAll([Promise.resolve(() => undone.push("early")), late]);
    await Promise.resolve();
    stop();
    expect(undone).toEqual(["early"]);
    complete(() => undone.push("late"));
    await late;
    await Promise.resolve();
    expect(undone).toEqual(["early", "late"]);
  });
});

describe("event stream parser", () => {
  it("reassembles events split across chunks", () => {
    const parser = new EventStreamParser();
    expect(parser.push('event: progress\r\ndata: {"event":"Sta')).toEqual([]);
    expect(parser.push('rted","contentLength":null}\r\n\r\n: keep-alive\n\nevent: done\ndata: null\n\nevent: er')).toEqual([
      { event: "progress", data: '{"event":"Started","contentLength":null}' },
      { event: "done", data: "null" },
    ]);
    expect(parser.push('ror\ndata: "bad signature"\n\n')).toEqual([{ event: "error", data: '"bad signature"' }]);
  });
});

describe("update progress", () => {
  it("reports per cent of the announced length, 0 without one, 100 when finished", () => {
    const reports: number[] = [];
    const track = progressTracker((percent) => reports.push(percent));
    track({ event: "Started", contentLength: 200 });
    track({ event: "Progress", chunkLength: 50 });
    track({ event: "Progress", chunkLength: 150 });
    track({ event: "Started", contentLength: null });
    track({ event: "Progress", chunkLength: 999 });
    track({ event: "Finished" });
    expect(reports).toEqual([0, 25, 100, 0, 0, 100]);
  });
});
