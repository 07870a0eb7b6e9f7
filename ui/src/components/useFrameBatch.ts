import { useCallback, useEffect, useMemo, useRef } from "react";

/** How long a batch may wait when no frames are drawn (a hidden page gets none). */
const FALLBACK_MS = 100;

export interface FrameBatch<T> {
  /** Queues an item; the batch is handed over at the next animation frame. */
  push(item: T): void;
  /** Drops what is queued and not yet handed over. */
  drop(): void;
}

/**
 * Collects items that arrive faster than frames are drawn (live events during
 * a capture) and hands them to `apply` once per animation frame, or after a
 * short delay when no frame comes.
 */
export function useFrameBatch<T>(apply: (items: T[]) => void): FrameBatch<T> {
  const pending = useRef<T[]>([]);
  const scheduled = useRef<{ frame: number; timer: ReturnType<typeof setTimeout> } | null>(null);

  const cancel = useCallback(() => {
    if (!scheduled.current) return;
    cancelAnimationFrame(scheduled.current.frame);
    clearTimeout(scheduled.current.timer);
    scheduled.current = null;
  }, []);

  const flush = useCallback(() => {
    cancel();
    const items = pending.current;
    pending.current = [];
    if (items.length > 0) apply(items);
  }, [apply, cancel]);

  const push = useCallback(
    (item: T) => {
      pending.current.push(item);
      if (!scheduled.current) scheduled.current = { frame: requestAnimationFrame(flush), timer: setTimeout(flush, FALLBACK_MS) };
    },
    [flush],
  );

  const drop = useCallback(() => {
    cancel();
    pending.current = [];
  }, [cancel]);

  useEffect(() => cancel, [cancel]);
  return useMemo(() => ({ push, drop }), [push, drop]);
}
