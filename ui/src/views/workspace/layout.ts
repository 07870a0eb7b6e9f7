// Column widths and the list/detail split, with the rules for what is stored.

export const COLUMN_WIDTHS_KEY = "drovane.captureTable.columnWidths";
export const LIST_RATIO_KEY = "drovane.workspace.listWidthRatio";

export type ColumnKey = "method" | "status" | "host" | "path" | "type" | "time" | "duration" | "size";

export interface ColumnDef {
  key: ColumnKey;
  header: string;
  width: number;
  minWidth: number;
}

export const columns: readonly ColumnDef[] = [
  { key: "method", header: "Method", width: 88, minWidth: 72 },
  { key: "status", header: "Status", width: 88, minWidth: 72 },
  { key: "host", header: "Host", width: 170, minWidth: 120 },
  { key: "path", header: "Path", width: 340, minWidth: 180 },
  { key: "type", header: "Type", width: 130, minWidth: 96 },
  { key: "time", header: "Time", width: 104, minWidth: 86 },
  { key: "duration", header: "Duration", width: 104, minWidth: 86 },
  { key: "size", header: "Size", width: 86, minWidth: 72 },
];

export type ColumnWidths = Record<ColumnKey, number>;

const UNKNOWN_COLUMN_MIN = 72;

export function defaultColumnWidths(): ColumnWidths {
  return Object.fromEntries(columns.map((column) => [column.key, column.width])) as ColumnWidths;
}

/** Rounded and never below the column's minimum; there is no maximum. */
export function clampColumnWidth(key: string, width: number): number {
  const min = columns.find((column) => column.key === key)?.minWidth ?? UNKNOWN_COLUMN_MIN;
  return Math.round(Math.max(min, width));
}

/** Stored widths that are finite numbers count; everything else takes its default. */
export function parseColumnWidths(stored: string | null): ColumnWidths {
  const widths = defaultColumnWidths();
  if (stored === null) return widths;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return widths;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return widths;
  const record = parsed as Record<string, unknown>;
  for (const column of columns) {
    const value = record[column.key];
    if (typeof value === "number" && Number.isFinite(value)) widths[column.key] = clampColumnWidth(column.key, value);
  }
  return widths;
}

export const DEFAULT_LIST_RATIO = 0.64;
const RATIO_MIN = 0.35;
const RATIO_MAX = 0.78;
const LIST_MIN_PX = 360;
const DETAIL_MIN_PX = 300;

export function ratioBounds(areaWidth?: number): { min: number; max: number } {
  if (!areaWidth || !Number.isFinite(areaWidth) || areaWidth <= 0) return { min: RATIO_MIN, max: RATIO_MAX };
  const min = Math.max(RATIO_MIN, Math.min(1, LIST_MIN_PX / areaWidth));
  const max = Math.min(RATIO_MAX, Math.max(0, 1 - DETAIL_MIN_PX / areaWidth));
  if (min > max) {
    const fallback = LIST_MIN_PX / (LIST_MIN_PX + DETAIL_MIN_PX);
    return { min: fallback, max: fallback };
  }
  return { min, max };
}

export function clampRatio(ratio: number, areaWidth?: number): number {
  const { min, max } = ratioBounds(areaWidth);
  return Math.min(max, Math.max(min, ratio));
}

export function parseListRatio(stored: string | null): number {
  if (stored === null || stored.trim() === "") return DEFAULT_LIST_RATIO;
  const value = Number(stored);
  return Number.isFinite(value) ? clampRatio(value) : DEFAULT_LIST_RATIO;
}

// Local storage may be missing or refuse writes; the layout then just isn't kept.
export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // nothing to do: the layout is a convenience
  }
}
