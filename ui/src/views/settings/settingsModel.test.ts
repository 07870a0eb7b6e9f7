import { describe, expect, it } from "vitest";
import type { AppSettings } from "../../api/types";
import {
  beginSave,
  exportFormatValue,
  finishSave,
  numberFieldValue,
  pendingCount,
  releaseDateText,
  shownSettings,
  startLog,
  withMessage,
  type SaveLog,
} from "./settingsModel";

const loaded: AppSettings = {
  listenAddress: "0.0.0.0",
  port: 8899,
  maxBodySizeKb: 512,
  autoEnableSystemProxy: true,
  restoreProxyOnExit: true,
  defaultExportFormat: "json",
};

const withPort = (port: number): AppSettings => ({ ...loaded, port });

describe("field values", () => {
  it.each([
    ["8080", 8080],
    ["", 0],
    ["  ", 0],
    ["0", 0],
    ["70000", 70000], // out of range is the back end's to refuse
    ["-1", -1],
    ["12.5", 12.5],
  ])("number field %j reads as %j", (text, value) => {
    expect(numberFieldValue(text)).toBe(value);
  });

  it.each([
    ["json", "json"],
    ["har", "har"],
    ["HAR", null],
    ["", null],
    ["csv", null],
  ])("format %j gives %j", (value, format) => {
    expect(exportFormatValue(value)).toBe(format);
  });
});

// Drives the log the way the view does: saves numbered in the order they are sent.
function send(log: SaveLog, seq: number, settings: AppSettings): SaveLog {
  return beginSave(log, seq, settings);
}
const ok = (stored: AppSettings) => ({ ok: true as const, stored });
const fail = (message: string) => ({ ok: false as const, message });

describe("save reconciliation", () => {
  it("shows a save at once and then what the back end stored", () => {
    let log = send(startLog(loaded), 1, withPort(0));
    expect(shownSettings(log).port).toBe(0);
    log = finishSave(log, 1, ok({ ...withPort(0), listenAddress: "127.0.0.1" }));
    expect(shownSettings(log)).toEqual({ ...withPort(0), listenAddress: "127.0.0.1" });
    expect(log.message).toBe("设置已保存");
    expect(pendingCount(log)).toBe(0);
  });

  it("puts the previous settings back when the only save fails", () => {
    let log = send(startLog(loaded), 1, withPort(70000));
    log = finishSave(log, 1, fail("保存设置失败：invalid value: 70000"));
    expect(shownSettings(log)).toEqual(loaded);
    expect(log.message).toBe("保存设置失败：invalid value: 70000");
  });

  it("keeps the last save sent when an older reply arrives after it", () => {
    let log = send(startLog(loaded), 1, withPort(80));
    log = send(log, 2, withPort(8080));
    log = finishSave(log, 2, ok(withPort(8080)));
    log = finishSave(log, 1, ok(withPort(80)));
    expect(shownSettings(log).port).toBe(8080);
    expect(log.message).toBe("设置已保存");

    // A stale failure changes neither the fields nor the message.
    log = send(log, 3, withPort(9000));
    log = send(log, 4, withPort(9001));
    log = finishSave(log, 4, ok(withPort(9001)));
    log = finishSave(log, 3, fail("保存设置失败：boom"));
    expect(shownSettings(log).port).toBe(9001);
    expect(log.message).toBe("设置已保存");
  });

  it("keeps showing the last save while it is pending, whatever older replies say", () => {
    let log = send(startLog(loaded), 1, withPort(80));
    log = send(log, 2, withPort(8080));
    log = finishSave(log, 1, ok(withPort(80)));
    expect(shownSettings(log).port).toBe(8080);
    log = finishSave(log, 2, ok(withPort(8080)));
    expect(shownSettings(log).port).toBe(8080);
  });

  it("falls back past failed saves to the newest one that may still hold", () => {
    let log = send(startLog(loaded), 1, withPort(80));
    log = send(log, 2, withPort(808));
    log = send(log, 3, withPort(80800));
    log = finishSave(log, 3, fail("保存设置失败：invalid value"));
    expect(shownSettings(log).port).toBe(808); // still pending
    log = finishSave(log, 2, fail("保存设置失败：invalid value"));
    expect(shownSettings(log).port).toBe(80);
    log = finishSave(log, 1, ok(withPort(80)));
    expect(shownSettings(log).port).toBe(80);
    expect(log.message).toBe("保存设置失败：invalid value"); // from save 3, the newest answered
    expect(pendingCount(log)).toBe(0);
  });

  it("returns to the loaded record when every save fails, in any order", () => {
    let log = send(startLog(loaded), 1, withPort(1));
    log = send(log, 2, withPort(2));
    log = finishSave(log, 1, fail("保存设置失败：a"));
    log = finishSave(log, 2, fail("保存设置失败：b"));
    expect(shownSettings(log)).toEqual(loaded);
    expect(log.message).toBe("保存设置失败：b");
  });

  it("lets a later save reply replace a certificate message", () => {
    let log = send(startLog(loaded), 1, withPort(1));
    log = withMessage(log, "CA 已重置");
    expect(log.message).toBe("CA 已重置");
    log = finishSave(log, 1, ok(withPort(1)));
    expect(log.message).toBe("设置已保存");
  });
});

describe("releaseDateText", () => {
  it("formats a date in the given locale and leaves other text alone", () => {
    expect(releaseDateText("2025-03-04T12:00:00", "en-US")).toBe("3/4/2025");
    expect(releaseDateText("not a date", "en-US")).toBe("not a date");
  });
});
