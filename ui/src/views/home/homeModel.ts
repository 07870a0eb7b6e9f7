// What the home view derives from the status: its flags, its three rows, its
// summary line, and the line that sums up a one-click start.
import type { AppStatus } from "../../api/types";
import { certificateLabel, systemProxyLabel } from "../../model/statusLabels";

export type Tone = "ready" | "warning" | "error" | "info";

export interface HomeFlags {
  running: boolean;
  trusted: boolean;
  failed: boolean;
}

export function homeFlags(status: AppStatus): HomeFlags {
  return {
    running: status.captureStatus === "running",
    trusted: status.certificateStatus === "trusted",
    failed: status.captureStatus === "error" || status.proxyStatus === "error",
  };
}

export interface SetupStep {
  key: string;
  tone: Tone;
  title: string;
  description: string;
  code?: string;
  badge?: string;
}

const PROXY_FAILED_FALLBACK = "代理启动失败，请检查端口或前往设置更换端口。";

export function setupSteps(status: AppStatus): SetupStep[] {
  const { running, trusted, failed } = homeFlags(status);
  const proxy: SetupStep = {
    key: "proxy",
    tone: failed ? "error" : running ? "ready" : "warning",
    title: failed ? "本地代理异常" : running ? "本地代理已就绪" : "本地代理待启动",
    description: failed
      ? status.lastError || PROXY_FAILED_FALLBACK
      : "浏览器或移动设备可以把流量发送到此代理端口。",
    code: `127.0.0.1:${status.port}`,
  };
  const certificate: SetupStep = {
    key: "certificate",
    tone: trusted ? "ready" : "warning",
    title: trusted ? "HTTPS 证书已信任" : "HTTPS 证书未信任",
    description: trusted
      ? "Drovane 可以解密受信任客户端的 HTTPS 请求内容。"
      : "信任本地 CA 后才能解密 HTTPS 请求内容。",
    badge: trusted ? "已完成" : "需要操作",
  };
  const mobile: SetupStep = {
    key: "mobile",
    tone: "info",
    title: "移动端抓包",
    description: "生成手机代理地址、CA 下载二维码和 iOS / Android 步骤。",
    badge: "可选",
  };
  return [proxy, certificate, mobile];
}

export function summaryLine(status: AppStatus): string {
  return (
    "系统代理：" +
    systemProxyLabel(status.proxyStatus) +
    " · CA：" +
    certificateLabel(status.certificateStatus) +
    " · 已捕获 " +
    status.sessionCount +
    " 条"
  );
}

/** Sums up a one-click start that did not fail, from the status before it and the one it ended with. */
export function quickStartResultLine(before: AppStatus, after: AppStatus): string {
  const wasTrusted = before.certificateStatus === "trusted";
  const { running, trusted } = homeFlags(after);
  if (running && trusted) {
    return wasTrusted ? "代理已开启，HTTPS 已配置，已跳过重复证书配置。" : "代理已开启，HTTPS 已配置。";
  }
  if (running) return after.lastError || "代理已开启，HTTPS 仍需按系统提示完成信任。";
  return after.lastError || "一键开始已执行，请检查当前状态。";
}

export interface ActionStates {
  openWorkspaceDisabled: boolean;
  quickStartDisabled: boolean;
  quickStartLabel: string;
  toggleDisabled: boolean;
  toggleLabel: string;
  togglePrimary: boolean;
  certificateDisabled: boolean;
}

/** Labels and disabled states of the home view's buttons. */
export function actionStates(status: AppStatus, busy: { starting: boolean; toggling: boolean }): ActionStates {
  const { running, failed } = homeFlags(status);
  const { starting, toggling } = busy;
  return {
    openWorkspaceDisabled: failed || starting,
    quickStartDisabled: starting || toggling,
    quickStartLabel: starting ? "启动中..." : "一键开始",
    toggleDisabled: toggling || starting || failed,
    toggleLabel: toggling ? "处理中..." : running ? "停止代理" : "开启代理",
    togglePrimary: running,
    certificateDisabled: starting,
  };
}
