import type { HomeViewProps } from "../props";

export function HomeView({ status }: HomeViewProps) {
  return <div className="muted">已捕获 {status.sessionCount} 条</div>;
}
