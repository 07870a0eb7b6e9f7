import { describe, expect, it } from "vitest";
import { clampColumnWidth, clampRatio, defaultColumnWidths, parseColumnWidths, parseListRatio, ratioBounds } from "./layout";

describe("stored column widths", () => {
  it("takes finite numbers raised to the minimum and rounded, defaults for the rest", () => {
    const widths = parseColumnWidths(JSON.stringify({ path: 10, host: 200.6, size: "90", time: null, bogus: 500 }));
    expect(widths).toEqual({ ...defaultColumnWidths(), path: 180, host: 201 });
  });

  it.each([null, "not json", "[1,2]", "42", "null"])("falls back to all defaults for %j", (stored) => {
    expect(parseColumnWidths(stored)).toEqual(defaultColumnWidths());
  });

  it("clamps to the column minimum (72 for unknown keys) without a maximum", () => {
    expect(clampColumnWidth("method", 10)).toBe(72);
    expect(clampColumnWidth("type", 95.4)).toBe(96);
    expect(clampColumnWidth("unknown", 0)).toBe(72);
    expect(clampColumnWidth("path", 5000.4)).toBe(5000);
  });
});

describe("list and detail split", () => {
  it.each([
    [null, 0.64],
    ["", 0.64],
    [" ", 0.64],
    ["abc", 0.64],
    ["Infinity", 0.64],
    ["0.5", 0.5],
    ["0.9", 0.78],
    ["0.1", 0.35],
  ])("stored ratio %j loads as %d", (stored, ratio) => expect(parseListRatio(stored)).toBe(ratio));

  it("bounds depend on the area width", () => {
    expect(ratioBounds()).toEqual({ min: 0.35, max: 0.78 });
    const wide = ratioBounds(2000);
    expect(wide.min).toBe(0.35);
    expect(wide.max).toBe(0.78);
    const medium = ratioBounds(1000);
    expect(medium.min).toBeCloseTo(0.36);
    expect(medium.max).toBeCloseTo(0.7);
  });

  it("an area too narrow for both minimums pins the ratio to 360/660", () => {
    expect(ratioBounds(600)).toEqual({ min: 360 / 660, max: 360 / 660 });
    expect(clampRatio(0.1, 600)).toBe(360 / 660);
    expect(clampRatio(0.99, 600)).toBe(360 / 660);
  });
});
