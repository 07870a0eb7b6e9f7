// Loaded on first use: the application version.
import { transport, invokeRaw } from "./bridge";

export async function appVersion(): Promise<string> {
  switch (transport()) {
    case "native":
      return String(await invokeRaw("shell:version"));
    case "http": {
      const response = await fetch("/api/version", { credentials: "same-origin" });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const body = (await response.json()) as { version: string };
      return body.version;
    }
    default:
      return "0.1.0";
  }
}
