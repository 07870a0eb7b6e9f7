import type { CaptureWorkspaceProps } from "../props";

export function CaptureWorkspace({ status }: CaptureWorkspaceProps) {
  return <div className="muted">已捕获 {status.sessionCount} 条</div>;
}
