import type { ButtonHTMLAttributes } from "react";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary";
  compact?: boolean;
}

export function Button({ variant = "secondary", compact = false, className, type = "button", ...rest }: ButtonProps) {
  const classes = ["btn", `btn-${variant}`, compact ? "btn-compact" : "", className ?? ""].filter(Boolean).join(" ");
  return <button type={type} className={classes} {...rest} />;
}
