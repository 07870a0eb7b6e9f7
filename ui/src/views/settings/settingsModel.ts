// Pure parts of the settings view: its sections, how field input becomes a
// value, and how replies of overlapping saves are reconciled.
import type { AppSettings, ExportFormat, SettingsSection } from "../../api/types";

export interface SectionInfo {
  key: SettingsSection;
  sidebar: string;
  heading: string;
}

export const SECTIONS: SectionInfo[] = [
  { key: "proxy", sidebar: "代理", heading: "代理设置" },
  { key: "certificate", sidebar: "HTTPS 证书", heading: "HTTPS 证书" },
  { key: "capture", sidebar: "捕获限制", heading: "捕获限制" },
  { key: "export", sidebar: "导出", heading: "导出" },
  { key: "privacy", sidebar: "安全与隐私", heading: "安全与隐私" },
  { key: "about", sidebar: "关于与更新", heading: "关于与更新" },
];

/** A number field's text as the value sent: an empty field reads as 0. */
export function numberFieldValue(text: string): number {
  return text.trim() === "" ? 0 : Number(text);
}

/** The format select only ever sends one of the two formats; anything else is ignored. */
export function exportFormatValue(value: string): ExportFormat | null {
  return value === "json" || value === "har" ? value : null;
}

/*
 * Saves are sent one per change without waiting for earlier ones, and replies
 * may come back in any order. Each save carries the whole record, so the view
 * shows what the newest save that has not failed stands for: its reply when it
 * succeeded, what it sent while it is pending. Saves older than an answered
 * success can no longer matter and are dropped. The message line follows the
 * newest save that has been answered.
 */

type SaveState =
  | { kind: "pending"; sent: AppSettings }
  | { kind: "saved"; stored: AppSettings }
  | { kind: "failed" };

interface Save {
  seq: number;
  state: SaveState;
}

export interface SaveLog {
  saves: Save[]; // oldest first; the first is always an answered success (at first the loaded record)
  answeredSeq: number; // newest save whose reply has set the message
  message: string;
}

export function startLog(loaded: AppSettings): SaveLog {
  return { saves: [{ seq: 0, state: { kind: "saved", stored: loaded } }], answeredSeq: 0, message: "" };
}

export function shownSettings(log: SaveLog): AppSettings {
  for (let i = log.saves.length - 1; i >= 0; i--) {
    const state = log.saves[i].state;
    if (state.kind === "pending") return state.sent;
    if (state.kind === "saved") return state.stored;
  }
  throw new Error("save log lost its base record");
}

export function pendingCount(log: SaveLog): number {
  return log.saves.filter((save) => save.state.kind === "pending").length;
}

/** Records a save about to be sent; seq grows with every save (the loaded record is 0). */
export function beginSave(log: SaveLog, seq: number, sent: AppSettings): SaveLog {
  return { ...log, saves: [...log.saves, { seq, state: { kind: "pending", sent } }] };
}

/** A save's outcome; `message` is the full line shown for a failure. */
export type SaveReply = { ok: true; stored: AppSettings } | { ok: false; message: string };

export function finishSave(log: SaveLog, seq: number, reply: SaveReply): SaveLog {
  const index = log.saves.findIndex((save) => save.seq === seq);
  if (index < 0) return log; // superseded by a newer success already
  const state: SaveState = reply.ok ? { kind: "saved", stored: reply.stored } : { kind: "failed" };
  let saves = log.saves.map((save, i) => (i === index ? { seq, state } : save));
  saves = pruneSuperseded(saves);
  if (seq < log.answeredSeq) return { ...log, saves };
  return { saves, answeredSeq: seq, message: reply.ok ? "设置已保存" : reply.message };
}

// Keeps the newest answered success and everything after it; failed saves
// are dropped unless nothing else is left.
function pruneSuperseded(saves: Save[]): Save[] {
  let base = 0;
  saves.forEach((save, i) => {
    if (save.state.kind === "saved") base = i;
  });
  return saves.slice(base).filter((save, i) => i === 0 || save.state.kind !== "failed");
}

/** Replaces the message line for things other than saves (certificate actions). */
export function withMessage(log: SaveLog, message: string): SaveLog {
  return { ...log, message };
}

/** A release date in the user's locale date format; text that is no date is shown as it came. */
export function releaseDateText(date: string, locale?: string): string {
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? date : parsed.toLocaleDateString(locale);
}
