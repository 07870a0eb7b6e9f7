import type { AppStatus } from "../api/types";
import { statusBarItems } from "../model/statusLabels";

export function StatusBar({ status }: { status: AppStatus }) {
  return (
    <footer className="status-bar" aria-label="状态栏">
      {statusBarItems(status).map((item) => (
        <span key={item.key} className={`status-item${item.tone ? ` tone-${item.tone}` : ""}`}>
          {item.tone && <span className="status-dot" aria-hidden="true" />}
          {item.text}
        </span>
      ))}
    </footer>
  );
}

/** Same height and background, nothing in it (mobile and settings views). */
export function EmptyStatusBar() {
  return <footer className="status-bar" aria-hidden="true" />;
}
