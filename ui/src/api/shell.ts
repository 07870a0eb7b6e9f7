// Shell facilities besides the commands. Version, opener and updater live in
// modules of their own that load on first use.
import { transport, invokeRaw, postJson, httpErrorText } from "./bridge";
import type { UpdateInfo } from "./types";

export function getVersion(): Promise<string> {
  return import("./version").then((module) => module.appVersion());
}

export function openUrl(url: string): Promise<void> {
  return import("./opener").then((module) => module.openExternal(url));
}

export function checkForUpdate(): Promise<UpdateInfo> {
  return import("./updater").then((module) => module.checkForUpdate());
}

/** Downloads and installs the pending update, reporting progress in per cent. */
export function installUpdate(onProgress: (percent: number) => void): Promise<void> {
  return import("./updater").then((module) => module.installUpdate(onProgress));
}

export function relaunch(): Promise<void> {
  return import("./updater").then((module) => module.relaunch());
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/**
 * Asks where to save a file: the native dialog in the window (null when
 * cancelled), a fixed path under /tmp in preview.
 */
export async function saveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  if (transport() === "native") {
    const chosen = await invokeRaw("shell:save_dialog", { defaultPath, filters });
    return typeof chosen === "string" ? chosen : null;
  }
  return `/tmp/${defaultPath}`;
}

function attachmentName(disposition: string | null, fallback: string): string {
  const match = disposition ? /filename="?([^";]+)"?/i.exec(disposition) : null;
  return match ? match[1] : fallback;
}

/**
 * Headless mode has no save dialog: the server builds the export document and
 * the browser downloads it. Resolves with the downloaded file's name.
 */
export async function downloadExport(ids: string[], format: string): Promise<string> {
  const response = await postJson("/api/export", { ids, format });
  if (!response.ok) throw await httpErrorText(response);
  const name = attachmentName(response.headers.get("Content-Disposition"), `drovane-capture.${format}`);
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return name;
}

export { transport };
