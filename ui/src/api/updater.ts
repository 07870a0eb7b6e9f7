// Loaded on first use: update check, download with progress, install, relaunch.
import { transport, invokeRaw, listen, postJson, httpErrorText } from "./bridge";
import { EventStreamParser } from "./sse";
import type { UpdateInfo } from "./types";

interface UpdateDescription {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type ProgressEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

const INSTALL_TIME_LIMIT_MS = 300000;

async function askUpdater(): Promise<UpdateDescription | null> {
  if (transport() === "native") return (await invokeRaw("shell:update_check")) as UpdateDescription | null;
  const response = await postJson("/api/update/check", undefined);
  if (!response.ok) throw await httpErrorText(response);
  return (await response.json()) as UpdateDescription | null;
}

export async function checkForUpdate(): Promise<UpdateInfo> {
  if (transport() === "preview") return { available: false, version: "0.0.0", currentVersion: "0.1.0" };
  const update = await askUpdater();
  const info: UpdateInfo = {
    available: update !== null,
    version: update?.version ?? "",
    currentVersion: update?.currentVersion ?? "",
  };
  if (update?.body != null) info.body = update.body;
  if (update?.date != null) info.date = update.date;
  console.log("[Updater] check 结果:", {
    available: info.available,
    version: info.version,
    currentVersion: info.currentVersion,
  });
  return info;
}

/** Turns the updater's progress events into a percentage. */
export function progressTracker(report: (percent: number) => void): (event: ProgressEvent) => void {
  let downloaded = 0;
  let total = 0;
  return (event) => {
    if (event.event === "Started") {
      downloaded = 0;
      total = event.contentLength ?? 0;
      report(0);
    } else if (event.event === "Progress") {
      downloaded += event.chunkLength;
      report(total > 0 ? (downloaded / total) * 100 : 0);
    } else if (event.event === "Finished") {
      report(100);
    }
  };
}

function withTimeLimit<T>(work: Promise<T>, onTimeout: () => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      onTimeout();
      reject(new Error(`更新下载超时（${INSTALL_TIME_LIMIT_MS} ms）`));
    }, INSTALL_TIME_LIMIT_MS);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

async function installNative(onEvent: (event: ProgressEvent) => void): Promise<void> {
  const unlisten = await listen<ProgressEvent>("updater://progress", onEvent);
  try {
    await withTimeLimit(invokeRaw("shell:update_install"), () => {});
  } finally {
    unlisten();
  }
}

async function installHttp(onEvent: (event: ProgressEvent) => void): Promise<void> {
  const abort = new AbortController();
  const work = (async () => {
    const response = await fetch("/api/update/install", {
      method: "POST",
      credentials: "same-origin",
      signal: abort.signal,
    });
    if (!response.ok || !response.body) throw await httpErrorText(response);
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    const parser = new EventStreamParser();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) throw new Error("更新下载连接已断开");
      for (const event of parser.push(value)) {
        if (event.event === "progress") onEvent(JSON.parse(event.data) as ProgressEvent);
        else if (event.event === "done") return;
        else if (event.event === "error") throw JSON.parse(event.data) as string;
      }
    }
  })();
  await withTimeLimit(work, () => abort.abort());
}

export async function installUpdate(onProgress: (percent: number) => void): Promise<void> {
  if (transport() === "preview") throw new Error("仅桌面环境支持自动更新");
  const update = await askUpdater();
  if (!update) throw new Error("没有可用更新");
  console.log("[Updater] 准备安装更新:", update.currentVersion, update.version);
  const onEvent = progressTracker(onProgress);
  try {
    if (transport() === "native") await installNative(onEvent);
    else await installHttp(onEvent);
  } catch (error) {
    console.error("[Updater] 安装失败:", error);
    throw error;
  }
  console.log("[Updater] 下载并安装完成，等待前端 relaunch");
}

export async function relaunch(): Promise<void> {
  if (transport() === "native") {
    await invokeRaw("shell:relaunch");
  } else if (transport() === "http") {
    await postJson("/api/update/relaunch", undefined);
  }
}
