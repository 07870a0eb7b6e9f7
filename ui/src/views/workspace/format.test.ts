import { describe, expect, it } from "vitest";
import { formatDuration, formatSize, formatTime, methodColor, rowMark, shortType, statusText } from "./format";

describe("cell formats", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1842, "1.8 KB"],
  ])("size %d", (size, text) => expect(formatSize(size)).toBe(text));

  it.each([
    ["", "-"],
    ["application/json; charset=utf-8", "json"],
    ["text/html", "html"],
    ["image/png", "image/png"],
    ["application/vnd.api+json", "vnd.api+json"],
  ])("short type of %j", (contentType, text) => expect(shortType(contentType)).toBe(text));

  it("duration and status texts", () => {
    expect(formatDuration(null)).toBe("-");
    expect(formatDuration(0)).toBe("0ms");
    expect(formatDuration(128)).toBe("128ms");
    expect(statusText({ status: null, decrypted: true })).toBe("-");
    expect(statusText({ status: null, decrypted: false })).toBe("未解密");
    expect(statusText({ status: 204, decrypted: false })).toBe("204");
  });

  it("time shows a date-time as local time of day and anything else unchanged", () => {
    expect(formatTime("10:24:12")).toBe("10:24:12");
    expect(formatTime("later")).toBe("later");
    const local = new Date(2024, 0, 2, 3, 4, 5);
    expect(formatTime(local.toISOString())).toBe("03:04:05");
  });

  it.each([
    [{ status: 500, decrypted: false, scheme: "HTTPS" }, "error-row"],
    [{ status: 400, decrypted: true, scheme: "HTTP" }, "error-row"],
    [{ status: null, decrypted: false, scheme: "HTTPS" }, "warning-row"],
    [{ status: 200, decrypted: false, scheme: "HTTPS" }, "warning-row"],
    [{ status: 200, decrypted: false, scheme: "HTTP" }, ""],
    [{ status: 399, decrypted: true, scheme: "HTTPS" }, ""],
  ])("row mark %j", (summary, mark) => expect(rowMark(summary)).toBe(mark));

  it("method colours", () => {
    expect(methodColor("GET")).toBe("#2563eb");
    expect(methodColor("POST")).toBe("#7c3aed");
    expect(methodColor("PATCH")).toBe("#059669");
    expect(methodColor("DELETE")).toBe("#dc2626");
    expect(methodColor("OPTIONS")).toBe("#2563eb");
    expect(methodColor("constructor")).toBe("#2563eb");
  });
});
