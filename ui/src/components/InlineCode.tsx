import type { HTMLAttributes } from "react";

export function InlineCode({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return <code className={["inline-code", className ?? ""].filter(Boolean).join(" ")} {...rest} />;
}
