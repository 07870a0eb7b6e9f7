import type { HTMLAttributes } from "react";

export type NoticeTone = "info" | "warning" | "error" | "success";

export interface NoticeProps extends HTMLAttributes<HTMLDivElement> {
  tone?: NoticeTone;
  compact?: boolean;
}

export function Notice({ tone = "info", compact = false, className, ...rest }: NoticeProps) {
  const classes = ["notice", `notice-${tone}`, compact ? "notice-compact" : "", className ?? ""].filter(Boolean).join(" ");
  const role = tone === "error" ? "alert" : "status";
  return <div role={role} className={classes} {...rest} />;
}
