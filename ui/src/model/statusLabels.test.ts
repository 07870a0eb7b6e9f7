import { describe, expect, it } from "vitest";
import { certificateLabel, statusBarItems, systemProxyLabel } from "./statusLabels";

describe("status labels", () => {
  it("status bar items for a stopped and a running capture", () => {
    const base = { captureStatus: "stopped", proxyStatus: "error", certificateStatus: "bogus", port: 8899, sessionCount: 0 };
    expect(statusBarItems(base).map((item) => [item.text, item.tone])).toEqual([
      ["代理：未运行", "muted"],
      ["系统代理：未开启", "warn"],
      ["CA：未信任", "warn"],
      ["已捕获 0 条", undefined],
      ["端口 8899", undefined],
    ]);
    const running = { ...base, captureStatus: "running", proxyStatus: "enabled", certificateStatus: "trusted", sessionCount: 12, port: 9000 };
    expect(statusBarItems(running).map((item) => [item.text, item.tone])).toEqual([
      ["代理：运行中", "good"],
      ["系统代理：已开启", "good"],
      ["CA：已信任", "good"],
      ["已捕获 12 条", undefined],
      ["端口 9000", undefined],
    ]);
  });

  it("fuller labels of the home summary", () => {
    expect(["enabled", "error", "disabled", "x"].map(systemProxyLabel)).toEqual(["已开启", "异常", "未开启", "未开启"]);
    expect(["missing", "untrusted", "trusted", "unknown", "toString", "x"].map(certificateLabel)).toEqual([
      "未生成",
      "未信任",
      "已信任",
      "未知",
      "",
      "",
    ]);
  });
});
