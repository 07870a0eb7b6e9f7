import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { SessionSummary } from "../../api/types";
import { formatDuration, formatSize, formatTime, methodColor, rowMark, shortType, statusText } from "./format";
import {
  COLUMN_WIDTHS_KEY,
  clampColumnWidth,
  columns,
  parseColumnWidths,
  readStored,
  writeStored,
  type ColumnKey,
  type ColumnWidths,
} from "./layout";

const ROW_HEIGHT = 30;
const HEADER_HEIGHT = 30;
const KEY_STEP = 10;

export interface SessionTableProps {
  ids: string[];
  byId: Record<string, SessionSummary>;
  selectedId: string | null;
  onSelect: (id: string) => void;
}

interface Drag {
  key: ColumnKey;
  startX: number;
  startWidth: number;
}

function useColumnWidths() {
  const [widths, setWidths] = useState<ColumnWidths>(() => parseColumnWidths(readStored(COLUMN_WIDTHS_KEY)));
  const latest = useRef(widths);
  const update = useCallback((key: ColumnKey, width: number, store: boolean) => {
    const next = { ...latest.current, [key]: clampColumnWidth(key, width) };
    latest.current = next;
    setWidths(next);
    if (store) writeStored(COLUMN_WIDTHS_KEY, JSON.stringify(next));
  }, []);
  const store = useCallback(() => writeStored(COLUMN_WIDTHS_KEY, JSON.stringify(latest.current)), []);
  return { widths, latest, update, store };
}

function ResizeHandle({
  column,
  header,
  onStart,
  onMove,
  onEnd,
  onStep,
}: {
  column: ColumnKey;
  header: string;
  onStart: (key: ColumnKey, x: number) => void;
  onMove: (x: number) => void;
  onEnd: () => void;
  onStep: (key: ColumnKey, delta: number) => void;
}) {
  const dragging = useRef(false);
  const onPointerDown = (event: PointerEvent<HTMLSpanElement>) => {
    event.preventDefault();
    event.stopPropagation();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch (error) {
      console.warn("Pointer capture failed:", error);
    }
    dragging.current = true;
    onStart(column, event.clientX);
  };
  const onPointerMove = (event: PointerEvent<HTMLSpanElement>) => {
    if (dragging.current) onMove(event.clientX);
  };
  const finish = (event: PointerEvent<HTMLSpanElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    try {
      if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    } catch (error) {
      console.warn("Pointer capture release failed:", error);
    }
    onEnd();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLSpanElement>) => {
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      onStep(column, event.key === "ArrowLeft" ? -KEY_STEP : KEY_STEP);
    }
  };
  return (
    <span
      className="column-resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label={`调整 ${header} 列宽`}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerCancel={finish}
      onLostPointerCapture={finish}
      onKeyDown={onKeyDown}
      onClick={(event) => event.stopPropagation()}
    />
  );
}

const SessionRow = memo(function SessionRow({
  summary,
  index,
  selected,
  onSelect,
  onMoveFocus,
}: {
  summary: SessionSummary;
  index: number;
  selected: boolean;
  onSelect: (id: string) => void;
  onMoveFocus: (index: number) => void;
}) {
  const mark = rowMark(summary);
  const className = ["session-row", mark, selected ? "selected" : ""].filter(Boolean).join(" ");
  const onKeyDown = (event: KeyboardEvent<HTMLTableRowElement>) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect(summary.id);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      onMoveFocus(index + (event.key === "ArrowDown" ? 1 : -1));
    }
  };
  return (
    <tr
      className={className}
      data-index={index}
      data-session-id={summary.id}
      tabIndex={0}
      aria-selected={selected}
      onClick={() => onSelect(summary.id)}
      onKeyDown={onKeyDown}
    >
      <td className="cell-method">
        <span className="method-label" style={{ color: methodColor(summary.method) }}>
          {summary.method}
        </span>
      </td>
      <td className="cell-status">{statusText(summary)}</td>
      <td className="cell-host" title={summary.host}>
        {summary.host}
      </td>
      <td className="cell-path" title={summary.path}>
        {summary.path}
      </td>
      <td className="cell-type" title={summary.contentType}>
        {shortType(summary.contentType)}
      </td>
      <td className="cell-time">{formatTime(summary.startedAt)}</td>
      <td className="cell-duration">{formatDuration(summary.durationMs)}</td>
      <td className="cell-size">{formatSize(summary.size)}</td>
    </tr>
  );
});

// Status events re-render the workspace every frame during a capture; the
// table only needs to when its rows or selection change.
export const SessionTable = memo(function SessionTable({ ids, byId, selectedId, onSelect }: SessionTableProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const { widths, latest, update, store } = useColumnWidths();
  const drag = useRef<Drag | null>(null);

  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    scrollMargin: HEADER_HEIGHT,
    overscan: 12,
    getItemKey: (index) => ids[index],
    useFlushSync: false,
  });

  // Arrow keys move focus between rows, scrolling the target into view first
  // since it may not be drawn yet.
  const pendingFocus = useRef<number | null>(null);
  const moveFocus = useCallback(
    (index: number) => {
      if (index < 0 || index >= ids.length) return;
      pendingFocus.current = index;
      virtualizer.scrollToIndex(index, { align: "auto" });
      requestAnimationFrame(() => {
        const row = scrollRef.current?.querySelector<HTMLElement>(`tr[data-index="${index}"]`);
        if (row && pendingFocus.current === index) row.focus();
      });
    },
    [ids.length, virtualizer],
  );

  useEffect(() => {
    pendingFocus.current = null;
  }, [ids]);

  const onStart = useCallback(
    (key: ColumnKey, x: number) => {
      drag.current = { key, startX: x, startWidth: latest.current[key] };
    },
    [latest],
  );
  const onMove = useCallback(
    (x: number) => {
      const current = drag.current;
      if (current) update(current.key, current.startWidth + (x - current.startX), false);
    },
    [update],
  );
  const onEnd = useCallback(() => {
    drag.current = null;
    store();
  }, [store]);
  const onStep = useCallback((key: ColumnKey, delta: number) => update(key, latest.current[key] + delta, true), [latest, update]);

  const tableWidth = columns.reduce((sum, column) => sum + widths[column.key], 0);
  const items = virtualizer.getVirtualItems();
  const topSpace = items.length > 0 ? items[0].start - HEADER_HEIGHT : 0;
  const bottomSpace = items.length > 0 ? virtualizer.getTotalSize() - (items[items.length - 1].end - HEADER_HEIGHT) : 0;

  return (
    <div className="session-table-scroll" ref={scrollRef}>
      <table className="session-table" role="grid" style={{ width: tableWidth }} aria-label="请求列表" aria-rowcount={ids.length + 1}>
        <colgroup>
          {columns.map((column) => (
            <col key={column.key} style={{ width: widths[column.key] }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.key} scope="col" className={`col-${column.key}`}>
                <span className="column-title">{column.header}</span>
                <ResizeHandle
                  column={column.key}
                  header={column.header}
                  onStart={onStart}
                  onMove={onMove}
                  onEnd={onEnd}
                  onStep={onStep}
                />
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {topSpace > 0 && (
            <tr className="spacer-row" aria-hidden="true" style={{ height: topSpace }}>
              <td colSpan={columns.length} />
            </tr>
          )}
          {items.map((item) => {
            const summary = byId[ids[item.index]];
            return (
              <SessionRow
                key={item.key as string}
                summary={summary}
                index={item.index}
                selected={summary.id === selectedId}
                onSelect={onSelect}
                onMoveFocus={moveFocus}
              />
            );
          })}
          {bottomSpace > 0 && (
            <tr className="spacer-row" aria-hidden="true" style={{ height: bottomSpace }}>
              <td colSpan={columns.length} />
            </tr>
          )}
        </tbody>
      </table>
      {ids.length === 0 && <div className="table-empty">没有匹配的请求，尝试调整关键词或过滤条件。</div>}
    </div>
  );
});
