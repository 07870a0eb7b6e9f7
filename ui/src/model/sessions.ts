import type { SessionFilter, SessionSummary } from "../api/types";

/** The list row of a session: the first eleven fields of its detail. */
export function toSummary(detail: SessionSummary): SessionSummary {
  return {
    id: detail.id,
    method: detail.method,
    status: detail.status,
    scheme: detail.scheme,
    host: detail.host,
    path: detail.path,
    contentType: detail.contentType,
    size: detail.size,
    durationMs: detail.durationMs,
    startedAt: detail.startedAt,
    decrypted: detail.decrypted,
  };
}

/**
 * Whether a summary belongs in the list for a filter. These are the back end's
 * list rules (apart from trimming the query), so a row inserted live is one a
 * fresh query would list as well.
 */
export function matchesFilter(summary: SessionSummary, filter: SessionFilter): boolean {
  const query = filter.query.trim().toLowerCase();
  if (query) {
    const status = summary.status === null ? "" : String(summary.status);
    const haystack = [summary.method, summary.host, summary.path, status, summary.contentType].join(" ").toLowerCase();
    if (!haystack.includes(query)) return false;
  }
  if (filter.method && summary.method !== filter.method) return false;
  if (filter.scheme && summary.scheme !== filter.scheme) return false;
  if (filter.statusGroup && (summary.status === null || !String(summary.status).startsWith(filter.statusGroup))) {
    return false;
  }
  if (filter.type && !summary.contentType.toLowerCase().includes(filter.type)) return false;
  return true;
}

const TIME_OF_DAY = /^(\d{1,2}):(\d{2}):(\d{2})$/;

/** Orders rows: seconds of the day for "HH:MM:SS", else epoch milliseconds, else lowest. */
export function sortKey(startedAt: string): number {
  const text = startedAt.trim();
  const time = TIME_OF_DAY.exec(text);
  if (time) return Number(time[1]) * 3600 + Number(time[2]) * 60 + Number(time[3]);
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
}

/** Newest first; a stable sort, so equal keys keep the order they came in. */
export function sortNewestFirst<T extends { startedAt: string }>(records: readonly T[]): T[] {
  const keyed = records.map((record) => ({ record, key: sortKey(record.startedAt) }));
  keyed.sort((a, b) => (a.key === b.key ? 0 : a.key > b.key ? -1 : 1));
  return keyed.map((entry) => entry.record);
}

