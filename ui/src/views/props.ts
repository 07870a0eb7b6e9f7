// What AppShell hands to each view.
import type { AppStatus, SettingsSection, UpdateInfo } from "../api/types";

export interface HomeViewProps {
  status: AppStatus;
  onOpenWorkspace: () => void;
  /** Stops or starts the capture; rejects with the failure for the view's message line. */
  onToggleProxy: () => Promise<void>;
  /** Trust CA if needed, start capture if needed, show the workspace; rejects at the first failing step. */
  onQuickStart: () => Promise<AppStatus>;
  /** Sends install_ca; always resolves (the status rows show the outcome). */
  onOpenCertificate: () => Promise<void>;
  onOpenMobile: () => void;
  onOpenSettings: () => void;
  /** Receives the one-click start's result line; the workspace shows it in its notice line. */
  onQuickStartResult: (line: string) => void;
}

// The mobile setup view loads its own data and takes nothing from the shell.
export type MobileSetupViewProps = Record<string, never>;

export interface SettingsViewProps {
  onStatusChange: (status: AppStatus) => void;
  updateInfo: UpdateInfo | null;
  checkingUpdate: boolean;
  /** Runs a check in the shell (checkingUpdate meanwhile), stores and resolves with its result; rejects on failure. */
  onCheckUpdate: () => Promise<UpdateInfo>;
  initialSection: SettingsSection;
}

export interface CaptureWorkspaceProps {
  status: AppStatus;
  onStatusChange: (status: AppStatus) => void;
  autoRefresh: boolean;
  onAutoRefreshChange: (autoRefresh: boolean) => void;
  /** A line from elsewhere (the one-click start) to show in the notice line; a new key shows it again. */
  notice: { text: string; key: number } | null;
}
