// The text shown after a view's prefix: an error object's message, else the
// rejected value as text (the back end rejects with plain strings).
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function prefixed(prefix: string, error: unknown): string {
  return `${prefix}：${errorText(error)}`;
}
