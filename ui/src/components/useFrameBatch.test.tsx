// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFrameBatch, type FrameBatch } from "./useFrameBatch";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

function mount(apply: (items: number[]) => void) {
  let batch: FrameBatch<number> | null = null;
  function Probe() {
    batch = useFrameBatch(apply);
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Probe />));
  return { batch: () => batch as unknown as FrameBatch<number>, unmount: () => act(() => root.unmount()) };
}

describe("useFrameBatch", () => {
  beforeEach(() => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout"] });
  });
  afterEach(() => vi.useRealTimers());

  it("hands over everything pushed before a frame at once, in order", () => {
    const apply = vi.fn();
    const { batch } = mount(apply);
    batch().push(1);
    batch().push(2);
    batch().push(3);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[[1, 2, 3]]]);
    batch().push(4);
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[[1, 2, 3]], [[4]]]);
    // The fallback timer of a delivered batch does not deliver it again.
    vi.advanceTimersByTime(200);
    expect(apply).toHaveBeenCalledTimes(2);
  });

  it("delivers after a short delay when no frame comes", () => {
    const apply = vi.fn();
    const { batch } = mount(apply);
    batch().push(1);
    vi.advanceTimersByTime(100);
    expect(apply.mock.calls).toEqual([[[1]]]);
  });

  it("drops what waits, and delivers nothing after unmounting", () => {
    const apply = vi.fn();
    const { batch, unmount } = mount(apply);
    batch().push(1);
    batch().drop();
    vi.advanceTimersToNextFrame();
    batch().push(2);
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[[2]]]);
    batch().push(3);
    unmount();
    vi.advanceTimersByTime(200);
    expect(apply).toHaveBeenCalledTimes(1);
  });
});
