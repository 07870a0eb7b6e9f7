// One typed wrapper per back-end command, each with its preview fallback.
import { call } from "./bridge";
import { sampleMobileSetup, sampleSessions, sampleSettings, sampleStatus } from "./samples";
import type {
  AppSettings,
  AppStatus,
  ExportOptions,
  MobileSetupInfo,
  SessionDetail,
  SessionFilter,
  SessionSummary,
} from "./types";
import { matchesFilter, toSummary } from "../model/sessions";

/** Start-up trace line; never awaited by callers, failures are of no interest. */
export function startupTrace(label: string): void {
  call<null>("startup_trace_from_frontend", { label }, () => null).catch(() => {});
}

export function getAppStatus(): Promise<AppStatus> {
  return call("get_app_status", {}, sampleStatus);
}

export function startCapture(): Promise<AppStatus> {
  return call("start_capture", undefined, () => ({ ...sampleStatus(), captureStatus: "running", proxyStatus: "enabled" }));
}

export function stopCapture(): Promise<AppStatus> {
  return call("stop_capture", undefined, sampleStatus);
}

export function listSessions(filter: SessionFilter): Promise<SessionSummary[]> {
  return call("list_sessions", { filter }, () =>
    sampleSessions()
      .map(toSummary)
      .filter((summary) => matchesFilter(summary, filter)),
  );
}

export function getSessionDetail(id: string): Promise<SessionDetail> {
  return call("get_session_detail", { id }, () => {
    const samples = sampleSessions();
    return samples.find((session) => session.id === id) ?? samples[0];
  });
}

export function clearSessions(): Promise<AppStatus> {
  return call("clear_sessions", undefined, () => ({ ...sampleStatus(), sessionCount: 0 }));
}

export function exportSessions(options: ExportOptions): Promise<string> {
  return call("export_sessions", { options }, () => options.path);
}

export function getMobileSetupInfo(): Promise<MobileSetupInfo> {
  return call("get_mobile_setup_info", {}, sampleMobileSetup);
}

export function getSettings(): Promise<AppSettings> {
  return call("get_settings", {}, sampleSettings);
}

export function updateSettings(settings: AppSettings): Promise<AppSettings> {
  return call("update_settings", { settings }, () => settings);
}

export function generateCa(): Promise<AppStatus> {
  return call("generate_ca", undefined, () => ({ ...sampleStatus(), certificateStatus: "untrusted" }));
}

export function installCa(): Promise<AppStatus> {
  return call("install_ca", undefined, () => ({ ...sampleStatus(), certificateStatus: "trusted" }));
}

export function resetCa(): Promise<AppStatus> {
  return call("reset_ca", undefined, () => ({ ...sampleStatus(), certificateStatus: "missing" }));
}
