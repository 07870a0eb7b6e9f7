import { describe, expect, it } from "vitest";
import type { AppStatus } from "../../api/types";
import { actionStates, homeFlags, quickStartResultLine, setupSteps, summaryLine } from "./homeModel";

function status(overrides: Partial<AppStatus> = {}): AppStatus {
  return {
    captureStatus: "stopped",
    proxyStatus: "disabled",
    certificateStatus: "untrusted",
    port: 8899,
    sessionCount: 0,
    lastError: null,
    ...overrides,
  };
}

describe("homeFlags", () => {
  it.each([
    [{}, { running: false, trusted: false, failed: false }],
    [{ captureStatus: "running", certificateStatus: "trusted" }, { running: true, trusted: true, failed: false }],
    [{ captureStatus: "error" }, { running: false, trusted: false, failed: true }],
    // A proxy switch that went wrong fails the home page even while the capture runs.
    [{ captureStatus: "running", proxyStatus: "error" }, { running: true, trusted: false, failed: true }],
    [{ captureStatus: "Running", certificateStatus: "TRUSTED" }, { running: false, trusted: false, failed: false }],
  ])("%j", (overrides, flags) => {
    expect(homeFlags(status(overrides))).toEqual(flags);
  });
});

describe("setupSteps", () => {
  it("local proxy row follows failed, then running", () => {
    const rows = [
      setupSteps(status({ captureStatus: "error", lastError: "failed to bind proxy: Address in use" }))[0],
      setupSteps(status({ proxyStatus: "error", lastError: null }))[0],
      setupSteps(status({ captureStatus: "running", port: 9001 }))[0],
      setupSteps(status())[0],
    ];
    expect(rows.map((row) => [row.tone, row.title, row.description, row.code])).toEqual([
      ["error", "本地代理异常", "failed to bind proxy: Address in use", "127.0.0.1:8899"],
      ["error", "本地代理异常", "代理启动失败，请检查端口或前往设置更换端口。", "127.0.0.1:8899"],
      ["ready", "本地代理已就绪", "浏览器或移动设备可以把流量发送到此代理端口。", "127.0.0.1:9001"],
      ["warning", "本地代理待启动", "浏览器或移动设备可以把流量发送到此代理端口。", "127.0.0.1:8899"],
    ]);
  });

  it("certificate and mobile rows carry badges in their tone", () => {
    const [, untrusted, mobile] = setupSteps(status({ certificateStatus: "missing" }));
    const [, trusted] = setupSteps(status({ certificateStatus: "trusted" }));
    expect([untrusted.tone, untrusted.title, untrusted.badge]).toEqual(["warning", "HTTPS 证书未信任", "需要操作"]);
    expect([trusted.tone, trusted.title, trusted.badge]).toEqual(["ready", "HTTPS 证书已信任", "已完成"]);
    expect(trusted.description).toBe("Drovane 可以解密受信任客户端的 HTTPS 请求内容。");
    expect([mobile.tone, mobile.title, mobile.badge, mobile.code]).toEqual(["info", "移动端抓包", "可选", undefined]);
  });
});

describe("summaryLine", () => {
  it.each([
    [{ proxyStatus: "error", certificateStatus: "missing", sessionCount: 0 }, "系统代理：异常 · CA：未生成 · 已捕获 0 条"],
    [{ proxyStatus: "enabled", certificateStatus: "trusted", sessionCount: 12 }, "系统代理：已开启 · CA：已信任 · 已捕获 12 条"],
    [{ proxyStatus: "disabled", certificateStatus: "unknown", sessionCount: 3 }, "系统代理：未开启 · CA：未知 · 已捕获 3 条"],
    [{ proxyStatus: "odd", certificateStatus: "revoked", sessionCount: 1 }, "系统代理：未开启 · CA： · 已捕获 1 条"],
  ])("%j", (overrides, line) => {
    expect(summaryLine(status(overrides))).toBe(line);
  });
});

describe("actionStates", () => {
  it("disables what each busy state and failure should", () => {
    const idle = actionStates(status(), { starting: false, toggling: false });
    const starting = actionStates(status(), { starting: true, toggling: false });
    const toggling = actionStates(status({ captureStatus: "running" }), { starting: false, toggling: true });
    const failed = actionStates(status({ captureStatus: "error" }), { starting: false, toggling: false });
    const running = actionStates(status({ captureStatus: "running" }), { starting: false, toggling: false });

    expect(idle).toMatchObject({ openWorkspaceDisabled: false, quickStartDisabled: false, toggleDisabled: false });
    expect(idle).toMatchObject({ toggleLabel: "开启代理", togglePrimary: false, quickStartLabel: "一键开始" });
    expect(starting).toMatchObject({
      openWorkspaceDisabled: true,
      quickStartDisabled: true,
      quickStartLabel: "启动中...",
      toggleDisabled: true,
      certificateDisabled: true,
    });
    expect(toggling).toMatchObject({ quickStartDisabled: true, toggleDisabled: true, toggleLabel: "处理中...", certificateDisabled: false });
    expect(failed).toMatchObject({ openWorkspaceDisabled: true, toggleDisabled: true, quickStartDisabled: false });
    expect(running).toMatchObject({ toggleLabel: "停止代理", togglePrimary: true });
  });
});

describe("quickStartResultLine", () => {
  const running = { captureStatus: "running", proxyStatus: "enabled" };
  it.each([
    [{ certificateStatus: "trusted" }, { ...running, certificateStatus: "trusted" }, "代理已开启，HTTPS 已配置，已跳过重复证书配置。"],
    [{}, { ...running, certificateStatus: "trusted" }, "代理已开启，HTTPS 已配置。"],
    [{}, { ...running }, "代理已开启，HTTPS 仍需按系统提示完成信任。"],
    [{}, { ...running, lastError: "user cancelled trust" }, "user cancelled trust"],
    [{}, { certificateStatus: "trusted" }, "一键开始已执行，请检查当前状态。"],
    [{}, { lastError: "bind failed" }, "bind failed"],
  ])("%j then %j", (before, after, line) => {
    expect(quickStartResultLine(status(before), status(after))).toBe(line);
  });
});
