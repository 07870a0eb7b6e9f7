import type { ReactNode } from "react";

export type BadgeTone = "ready" | "warning" | "info" | "error";

export function StatusBadge({ tone, children }: { tone: BadgeTone; children: ReactNode }) {
  return <span className={`badge badge-${tone}`}>{children}</span>;
}
