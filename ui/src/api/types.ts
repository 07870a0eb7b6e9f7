// Records exchanged with the back end, as they arrive on the wire.

export interface AppStatus {
  captureStatus: string;
  proxyStatus: string;
  certificateStatus: string;
  port: number;
  sessionCount: number;
  lastError?: string | null;
}

export type ExportFormat = "json" | "har";

export interface AppSettings {
  listenAddress: string;
  port: number;
  maxBodySizeKb: number;
  autoEnableSystemProxy: boolean;
  restoreProxyOnExit: boolean;
  defaultExportFormat: ExportFormat | string;
}

export interface HeaderPair {
  name: string;
  value: string;
}

export interface SessionSummary {
  id: string;
  method: string;
  status: number | null;
  scheme: string;
  host: string;
  path: string;
  contentType: string;
  size: number;
  durationMs: number | null;
  startedAt: string;
  decrypted: boolean;
}

export type BodyKind = "json" | "text" | "binary" | "truncated" | "empty" | string;

export interface SessionDetail extends SessionSummary {
  url: string;
  remoteAddress: string;
  requestHeaders: HeaderPair[];
  responseHeaders: HeaderPair[];
  requestBodyKind: BodyKind;
  requestBody: string;
  responseBodyKind: BodyKind;
  responseBody: string;
  error?: string | null;
}

export interface SessionFilter {
  query: string;
  method: string;
  statusGroup: string;
  scheme: string;
  type: string;
}

export interface ExportOptions {
  ids: string[];
  format: string;
  path: string;
}

export interface MobileSetupInfo {
  host: string;
  port: number;
  certUrl: string;
}

export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion: string;
  body?: string;
  date?: string;
}

export type ViewKey = "onboarding" | "workspace" | "mobile" | "settings";

export type SettingsSection = "proxy" | "certificate" | "capture" | "export" | "privacy" | "about";

export const emptyFilter: SessionFilter = { query: "", method: "", statusGroup: "", scheme: "", type: "" };
