import { useCallback, useEffect, useRef, useState } from "react";
import { getAppStatus, installCa, startCapture, stopCapture, startupTrace } from "./api/commands";
import { onStatusChanged, subscribeAll } from "./api/events";
import { checkForUpdate } from "./api/shell";
import type { AppStatus, SettingsSection, UpdateInfo, ViewKey } from "./api/types";
import { Sidebar, navItems } from "./components/Sidebar";
import { useFrameBatch } from "./components/useFrameBatch";
import { EmptyStatusBar, StatusBar } from "./components/StatusBar";
import { CaptureWorkspace } from "./views/workspace/CaptureWorkspace";
import { HomeView } from "./views/home/HomeView";
import { MobileSetupView } from "./views/mobile/MobileSetupView";
import { SettingsView } from "./views/settings/SettingsView";

const initialStatus: AppStatus = {
  captureStatus: "stopped",
  proxyStatus: "disabled",
  certificateStatus: "unknown",
  port: 8899,
  sessionCount: 0,
  lastError: null,
};

export function AppShell() {
  const [view, setView] = useState<ViewKey>("onboarding");
  const [status, setStatusState] = useState<AppStatus>(initialStatus);
  const [autoRefresh, setAutoRefresh] = useState(true);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [initialSection, setInitialSection] = useState<SettingsSection>("proxy");

  // Multi-step flows read the status as it is now, not as it was when they began.
  const statusRef = useRef(status);
  // During a capture status events come with every request: only the latest
  // of a frame is drawn.
  const showLatest = useCallback((statuses: AppStatus[]) => setStatusState(statuses[statuses.length - 1]), []);
  const statusEvents = useFrameBatch(showLatest);
  const onStatusEvent = useCallback(
    (next: AppStatus) => {
      statusRef.current = next;
      statusEvents.push(next);
    },
    [statusEvents],
  );
  // A command's result arrived after any event still waiting, so it wins.
  const setStatus = useCallback(
    (next: AppStatus) => {
      statusEvents.drop();
      statusRef.current = next;
      setStatusState(next);
    },
    [statusEvents],
  );

  const runUpdateCheck = useCallback(async (): Promise<UpdateInfo> => {
    setCheckingUpdate(true);
    try {
      const info = await checkForUpdate();
      setUpdateInfo(info);
      return info;
    } finally {
      setCheckingUpdate(false);
    }
  }, []);

  useEffect(() => {
    startupTrace("App effect start");
    getAppStatus().then(setStatus, () => {});
    runUpdateCheck().catch((error: unknown) => console.error("[Updater] 启动更新检查失败", error));
    return subscribeAll([onStatusChanged(onStatusEvent)]);
  }, [setStatus, onStatusEvent, runUpdateCheck]);

  const navigate = useCallback(
    (next: ViewKey) => {
      if (next === "settings") setInitialSection(updateInfo?.available ? "about" : "proxy");
      setView(next);
    },
    [updateInfo],
  );

  const toggleProxy = useCallback(async () => {
    const running = statusRef.current.captureStatus === "running";
    setStatus(await (running ? stopCapture() : startCapture()));
  }, [setStatus]);

  const quickStart = useCallback(async (): Promise<AppStatus> => {
    if (statusRef.current.certificateStatus !== "trusted") setStatus(await installCa());
    if (statusRef.current.captureStatus !== "running") setStatus(await startCapture());
    setView("workspace");
    return statusRef.current;
  }, [setStatus]);

  const openCertificate = useCallback(async () => {
    try {
      setStatus(await installCa());
    } catch {
      // The status rows show the outcome; a refused trust leaves them as they were.
    }
  }, [setStatus]);

  const [workspaceNotice, setWorkspaceNotice] = useState<{ text: string; key: number } | null>(null);
  const title = navItems.find((item) => item.key === view)?.label ?? "";
  const showsStatus = view === "onboarding" || view === "workspace";

  return (
    <div className="app-frame">
      <Sidebar view={view} updateAvailable={Boolean(updateInfo?.available)} onNavigate={navigate} />
      <div className="main-column">
        <header className="top-bar">
          <h1>{title}</h1>
        </header>
        <main className="content">
          <div className="view-pane view-workspace" hidden={view !== "workspace"}>
            <CaptureWorkspace
              status={status}
              onStatusChange={setStatus}
              autoRefresh={autoRefresh}
              onAutoRefreshChange={setAutoRefresh}
              notice={workspaceNotice}
            />
          </div>
          {view === "onboarding" && (
            <div className="view-pane">
              <HomeView
                status={status}
                onOpenWorkspace={() => setView("workspace")}
                onToggleProxy={toggleProxy}
                onQuickStart={quickStart}
                onOpenCertificate={openCertificate}
                onOpenMobile={() => setView("mobile")}
                onOpenSettings={() => setView("settings")}
                onQuickStartResult={(text) => setWorkspaceNotice((old) => ({ text, key: (old?.key ?? 0) + 1 }))}
              />
            </div>
          )}
          {view === "mobile" && (
            <div className="view-pane">
              <MobileSetupView />
            </div>
          )}
          {view === "settings" && (
            <div className="view-pane">
              <SettingsView
                onStatusChange={setStatus}
                updateInfo={updateInfo}
                checkingUpdate={checkingUpdate}
                onCheckUpdate={runUpdateCheck}
                initialSection={initialSection}
              />
            </div>
          )}
        </main>
        {showsStatus ? <StatusBar status={status} /> : <EmptyStatusBar />}
      </div>
    </div>
  );
}
