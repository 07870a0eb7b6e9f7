import type { ReactNode } from "react";

export function LoadingPanel({ children }: { children: ReactNode }) {
  return (
    <div className="loading-panel" role="status" aria-busy="true">
      {children}
    </div>
  );
}
