import { describe, expect, it } from "vitest";
import { emptyFilter, type SessionFilter, type SessionSummary } from "../api/types";
import { matchesFilter, sortKey, sortNewestFirst } from "./sessions";

const row = (overrides: Partial<SessionSummary> = {}): SessionSummary => ({
  id: "1",
  method: "GET",
  status: 404,
  scheme: "HTTPS",
  host: "API.example.com",
  path: "/v1/items?q=1",
  contentType: "Application/JSON; charset=utf-8",
  size: 10,
  durationMs: 5,
  startedAt: "10:00:00",
  decrypted: true,
  ...overrides,
});

describe("live-filter rules", () => {
  const cases: [string, Partial<SessionFilter>, Partial<SessionSummary>, boolean][] = [
    ["empty filter matches anything", {}, {}, true],
    ["query is lower-cased", { query: "Api" }, {}, true],
    ["query is trimmed", { query: "  api  " }, {}, true],
    ["query spans joined fields", { query: "get api.example.com" }, {}, true],
    ["query matches status text", { query: "404" }, {}, true],
    ["null status adds no text, two spaces remain", { query: "q=1  application" }, { status: null }, true],
    ["query not present", { query: "nothing" }, {}, false],
    ["method is exact and case-sensitive", { method: "get" }, {}, false],
    ["method equal", { method: "GET" }, {}, true],
    ["scheme exact", { scheme: "HTTP" }, {}, false],
    ["status group prefix", { statusGroup: "4" }, {}, true],
    ["status group two digits", { statusGroup: "40" }, { status: 409 }, true],
    ["status group other class", { statusGroup: "4" }, { status: 204 }, false],
    ["status group never matches a missing status", { statusGroup: "4" }, { status: null }, false],
    ["type is contained in lower-cased content type", { type: "json" }, {}, true],
    ["type is not lower-cased", { type: "JSON" }, {}, false],
    ["image type prefix", { type: "image/" }, { contentType: "image/png" }, true],
  ];
  it.each(cases)("%s", (_name, filter, summary, expected) => {
    expect(matchesFilter(row(summary), { ...emptyFilter, ...filter })).toBe(expected);
  });
});

describe("sort key and order", () => {
  it.each([
    ["10:24:12", 10 * 3600 + 24 * 60 + 12],
    [" 9:05:03 ", 9 * 3600 + 5 * 60 + 3],
    ["00:00:05", 5],
    ["2024-01-02T03:04:05Z", Date.parse("2024-01-02T03:04:05Z")],
    ["not a time", Number.NEGATIVE_INFINITY],
    ["", Number.NEGATIVE_INFINITY],
  ])("key of %j", (startedAt, key) => {
    expect(sortKey(startedAt)).toBe(key);
  });

  it("orders newest first by time of day only, keeping equal keys in arrival order", () => {
    const records = [
      { id: "before-midnight", startedAt: "23:59:59" },
      { id: "a", startedAt: "10:00:00" },
      { id: "after-midnight", startedAt: "00:00:05" },
      { id: "b", startedAt: "10:00:00" },
      { id: "garbage", startedAt: "???" },
    ];
    expect(sortNewestFirst(records).map((r) => r.id)).toEqual(["before-midnight", "a", "b", "after-midnight", "garbage"]);
  });
});
