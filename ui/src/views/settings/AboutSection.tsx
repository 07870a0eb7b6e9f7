import type { MouseEvent } from "react";
import { openUrl } from "../../api/shell";
import type { UpdateInfo } from "../../api/types";
import { Button } from "../../components/Button";
import { InlineCode } from "../../components/InlineCode";
import { Notice } from "../../components/Notice";
import { releaseDateText } from "./settingsModel";
import styles from "./SettingsView.module.css";

const WEBSITE_URL = "https://drovane.dev/";
const BLOG_URL = "https://drovane.dev/blog/";

// Links leave the app: the shell opens them in the default browser and the page stays put.
function openOutside(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  openUrl(event.currentTarget.href).catch((failure: unknown) => console.error("open link failed", failure));
}

interface AboutSectionProps {
  version: string;
  updateInfo: UpdateInfo | null;
  checkingUpdate: boolean;
  installing: boolean;
  progress: number;
  updateError: string;
  onCheck: () => void;
  onInstall: () => void;
}

function UpdateAvailable({ info, installing, progress, onInstall }: { info: UpdateInfo; installing: boolean; progress: number; onInstall: () => void }) {
  return (
    <Notice tone="info" className={styles.updateNotice}>
      <div className={styles.updateVersion}>发现新版本 v{info.version}</div>
      {info.date && <div className={styles.updateDate}>发布于 {releaseDateText(info.date)}</div>}
      {info.body && <pre className={styles.releaseNotes}>{info.body}</pre>}
      {installing ? (
        <div className={styles.progress}>
          <div
            className={styles.progressTrack}
            role="progressbar"
            aria-label="更新下载进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress)}
          >
            <div className={styles.progressFill} style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
          </div>
          <div className={styles.progressText}>正在下载：{Math.round(progress)}%</div>
        </div>
      ) : (
        <Button compact variant="primary" className={styles.installButton} onClick={onInstall}>
          下载并安装
        </Button>
      )}
    </Notice>
  );
}

export function AboutSection({ version, updateInfo, checkingUpdate, installing, progress, updateError, onCheck, onInstall }: AboutSectionProps) {
  return (
    <div className={styles.about}>
      <div className={styles.versionLine}>
        <span>当前版本</span>
        <InlineCode>v{version}</InlineCode>
      </div>
      <div>
        <Button compact variant="primary" disabled={checkingUpdate || installing} onClick={onCheck}>
          {checkingUpdate ? "检查中..." : "检查更新"}
        </Button>
      </div>
      {updateError !== "" && <Notice tone="error">{updateError}</Notice>}
      {updateInfo?.available && (
        <UpdateAvailable info={updateInfo} installing={installing} progress={progress} onInstall={onInstall} />
      )}
      {updateInfo && !updateInfo.available && !checkingUpdate && <Notice tone="success">当前已是最新版本</Notice>}
      <footer className={styles.footer}>
        <div>© 2026 Drovane Capture，保留所有权利。</div>
        <div className={styles.links}>
          <a href={WEBSITE_URL} onClick={openOutside}>
            官网
          </a>
          <span className={styles.separator} aria-hidden="true">
            ·
          </span>
          <a href={BLOG_URL} onClick={openOutside}>
            博客
          </a>
        </div>
      </footer>
    </div>
  );
}
