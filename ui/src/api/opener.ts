// Loaded on first use: opens a web address outside the page.
import { transport, invokeRaw } from "./bridge";

export async function openExternal(url: string): Promise<void> {
  if (transport() === "native") {
    await invokeRaw("shell:open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener");
}
