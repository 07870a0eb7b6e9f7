import { useRef, useState, type PointerEvent, type ReactNode } from "react";
import { LIST_RATIO_KEY, clampRatio, parseListRatio, readStored, writeStored } from "./layout";

/** The list and the detail side by side, split by a draggable divider. */
export function SplitArea({ list, detail }: { list: ReactNode; detail: ReactNode }) {
  const areaRef = useRef<HTMLDivElement>(null);
  const [ratio, setRatio] = useState(() => parseListRatio(readStored(LIST_RATIO_KEY)));
  const dragging = useRef(false);

  const setFromPointer = (clientX: number) => {
    const area = areaRef.current;
    if (!area) return;
    const rect = area.getBoundingClientRect();
    if (rect.width <= 0) return;
    const next = clampRatio((clientX - rect.left) / rect.width, rect.width);
    setRatio(next);
    writeStored(LIST_RATIO_KEY, String(next));
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch (error) {
      console.warn("Pointer capture failed:", error);
    }
    dragging.current = true;
    setFromPointer(event.clientX);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging.current) setFromPointer(event.clientX);
  };
  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    try {
      if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    } catch (error) {
      console.warn("Pointer capture release failed:", error);
    }
  };

  // The detail keeps its 300 px even when the stored share would squeeze it.
  return (
    <div
      className="split-area"
      ref={areaRef}
      style={{ gridTemplateColumns: `max(360px, min(${ratio * 100}%, 100% - 307px)) 7px minmax(300px, 1fr)` }}
    >
      <section className="list-panel" aria-label="请求列表面板">
        {list}
      </section>
      <div
        className="split-divider"
        role="separator"
        aria-orientation="vertical"
        aria-label="调整列表和详情宽度"
        aria-valuemin={35}
        aria-valuemax={78}
        aria-valuenow={Math.round(ratio * 100)}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onLostPointerCapture={onPointerEnd}
      />
      <section className="detail-panel" aria-label="请求详情面板">
        {detail}
      </section>
    </div>
  );
}
