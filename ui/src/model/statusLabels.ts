import type { AppStatus } from "../api/types";

export type StatusTone = "good" | "warn" | "muted";

export interface StatusItem {
  key: string;
  text: string;
  tone?: StatusTone;
}

/** The status bar's items, left to right. */
export function statusBarItems(status: AppStatus): StatusItem[] {
  const running = status.captureStatus === "running";
  const proxyOn = status.proxyStatus === "enabled";
  const trusted = status.certificateStatus === "trusted";
  return [
    { key: "proxy", text: `代理：${running ? "运行中" : "未运行"}`, tone: running ? "good" : "muted" },
    { key: "system-proxy", text: `系统代理：${proxyOn ? "已开启" : "未开启"}`, tone: proxyOn ? "good" : "warn" },
    { key: "ca", text: `CA：${trusted ? "已信任" : "未信任"}`, tone: trusted ? "good" : "warn" },
    { key: "count", text: `已捕获 ${status.sessionCount} 条` },
    { key: "port", text: `端口 ${status.port}` },
  ];
}

/** The fuller system-proxy label of the home summary. */
export function systemProxyLabel(proxyStatus: string): string {
  if (proxyStatus === "enabled") return "已开启";
  if (proxyStatus === "error") return "异常";
  return "未开启";
}

const certificateLabels: Record<string, string> = {
  missing: "未生成",
  untrusted: "未信任",
  trusted: "已信任",
  unknown: "未知",
};

/** The fuller certificate label of the home summary; empty for unknown values. */
export function certificateLabel(certificateStatus: string): string {
  return Object.hasOwn(certificateLabels, certificateStatus) ? certificateLabels[certificateStatus] : "";
}
