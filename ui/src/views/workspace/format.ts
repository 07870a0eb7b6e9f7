// Cell texts and marks of the request list.
import type { SessionSummary } from "../../api/types";

/** "application/json; charset=utf-8" → "json", "text/html" → "html", "" → "-". */
export function shortType(contentType: string): string {
  if (!contentType) return "-";
  return contentType.split(";")[0].replace("application/", "").replace("text/", "");
}

export function formatSize(size: number): string {
  return size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`;
}

export function formatDuration(durationMs: number | null): string {
  return durationMs === null ? "-" : `${durationMs}ms`;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** A date-time shows as its local time of day; anything else exactly as received. */
export function formatTime(startedAt: string): string {
  const ms = Date.parse(startedAt);
  if (Number.isNaN(ms)) return startedAt;
  const date = new Date(ms);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

export function statusText(summary: Pick<SessionSummary, "status" | "decrypted">): string {
  if (summary.status !== null) return String(summary.status);
  return summary.decrypted ? "-" : "未解密";
}

const methodColors: Record<string, string> = {
  GET: "#2563eb",
  POST: "#7c3aed",
  PUT: "#059669",
  PATCH: "#059669",
  DELETE: "#dc2626",
};

export function methodColor(method: string): string {
  return Object.hasOwn(methodColors, method) ? methodColors[method] : "#2563eb";
}

export type RowMark = "error-row" | "warning-row" | "";

export function rowMark(summary: Pick<SessionSummary, "status" | "decrypted" | "scheme">): RowMark {
  if (summary.status !== null && summary.status >= 400) return "error-row";
  if (!summary.decrypted && summary.scheme === "HTTPS") return "warning-row";
  return "";
}
