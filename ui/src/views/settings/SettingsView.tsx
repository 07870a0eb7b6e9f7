import { useEffect, useRef, useState, type ReactNode } from "react";
import { hasBackend } from "../../api/bridge";
import { generateCa, getSettings, installCa, resetCa, updateSettings } from "../../api/commands";
import { prefixed } from "../../api/errors";
import { getVersion, installUpdate, relaunch } from "../../api/shell";
import type { AppSettings, AppStatus, SettingsSection } from "../../api/types";
import { Button } from "../../components/Button";
import { LoadingPanel } from "../../components/LoadingPanel";
import { Notice } from "../../components/Notice";
import type { SettingsViewProps } from "../props";
import { AboutSection } from "./AboutSection";
import {
  SECTIONS,
  beginSave,
  exportFormatValue,
  finishSave,
  numberFieldValue,
  shownSettings,
  startLog,
  withMessage,
  type SaveLog,
} from "./settingsModel";
import styles from "./SettingsView.module.css";

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className={styles.card} aria-label={title}>
      <h3 className={styles.cardTitle}>{title}</h3>
      {children}
    </section>
  );
}

function FieldRow({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className={styles.fieldRow}>
      <label htmlFor={id} className={styles.fieldLabel}>
        {label}
      </label>
      {children}
    </div>
  );
}

function CheckRow({ label, checked, onChange }: { label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <div className={styles.fieldRow}>
      <label className={styles.checkLabel}>
        <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
        {label}
      </label>
    </div>
  );
}

interface SectionProps {
  settings: AppSettings;
  change: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
}

function ProxySection({ settings, change }: SectionProps) {
  return (
    <Card title="本地代理">
      <FieldRow id="settings-listen-address" label="监听地址">
        <input
          id="settings-listen-address"
          className={styles.control}
          type="text"
          spellCheck={false}
          value={settings.listenAddress}
          onChange={(event) => change("listenAddress", event.target.value)}
        />
      </FieldRow>
      <FieldRow id="settings-port" label="端口">
        <input
          id="settings-port"
          className={styles.control}
          type="number"
          value={String(settings.port)}
          onChange={(event) => change("port", numberFieldValue(event.target.value))}
        />
      </FieldRow>
      <CheckRow
        label="启动时自动开启系统代理"
        checked={settings.autoEnableSystemProxy}
        onChange={(checked) => change("autoEnableSystemProxy", checked)}
      />
    </Card>
  );
}

function CertificateSection({ run }: { run: (action: () => Promise<AppStatus>, done: string) => void }) {
  return (
    <Card title="HTTPS 证书">
      <p className={styles.cardText}>安装或信任本地 CA 前必须由用户确认。重置 CA 会让旧证书失效。</p>
      <div className={styles.actions}>
        <Button compact variant="secondary" onClick={() => run(generateCa, "证书状态已更新")}>
          生成 CA
        </Button>
        <Button compact variant="primary" onClick={() => run(installCa, "证书状态已更新")}>
          安装 / 信任
        </Button>
        <Button compact variant="secondary" onClick={() => run(resetCa, "CA 已重置")}>
          重置
        </Button>
      </div>
    </Card>
  );
}

function CaptureSection({ settings, change }: SectionProps) {
  return (
    <Card title="捕获限制">
      <FieldRow id="settings-max-body" label="最大 Body 捕获大小 KB">
        <input
          id="settings-max-body"
          className={styles.control}
          type="number"
          value={String(settings.maxBodySizeKb)}
          onChange={(event) => change("maxBodySizeKb", numberFieldValue(event.target.value))}
        />
      </FieldRow>
    </Card>
  );
}

function ExportSection({ settings, change }: SectionProps) {
  return (
    <Card title="导出">
      <FieldRow id="settings-export-format" label="默认格式">
        <select
          id="settings-export-format"
          className={styles.control}
          value={settings.defaultExportFormat}
          onChange={(event) => {
            const format = exportFormatValue(event.target.value);
            if (format !== null) change("defaultExportFormat", format);
          }}
        >
          <option value="json">JSON</option>
          <option value="har">HAR-like</option>
        </select>
      </FieldRow>
    </Card>
  );
}

function PrivacySection({ settings, change }: SectionProps) {
  return (
    <Card title="安全与隐私">
      <CheckRow
        label="退出时恢复系统代理"
        checked={settings.restoreProxyOnExit}
        onChange={(checked) => change("restoreProxyOnExit", checked)}
      />
    </Card>
  );
}

export function SettingsView({ onStatusChange, updateInfo, checkingUpdate, onCheckUpdate, initialSection }: SettingsViewProps) {
  const [section, setSection] = useState<SettingsSection>(initialSection);
  const [log, setLog] = useState<SaveLog | null>(null);
  const [loadError, setLoadError] = useState("");
  const [version, setVersion] = useState("0.1.0");
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [updateError, setUpdateError] = useState("");
  const saveSeq = useRef(0);

  useEffect(() => {
    let current = true;
    getSettings().then(
      (loaded) => current && setLog(startLog(loaded)),
      (failure: unknown) => current && setLoadError(prefixed("加载设置失败", failure)),
    );
    getVersion().then(
      (loaded) => current && setVersion(loaded),
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  if (loadError !== "") {
    return (
      <div className={styles.stateBox}>
        <Notice tone="error">{loadError}</Notice>
      </div>
    );
  }
  if (log === null) {
    return (
      <div className={styles.stateBox}>
        <LoadingPanel>正在加载设置...</LoadingPanel>
      </div>
    );
  }

  const settings = shownSettings(log);
  const setMessage = (message: string) => setLog((previous) => previous && withMessage(previous, message));

  // Shows the new record at once; the reply (or failure) settles what stays shown.
  function save(next: AppSettings) {
    const seq = ++saveSeq.current;
    setLog((previous) => previous && beginSave(previous, seq, next));
    updateSettings(next).then(
      (stored) => setLog((previous) => previous && finishSave(previous, seq, { ok: true, stored })),
      (failure: unknown) =>
        setLog((previous) => previous && finishSave(previous, seq, { ok: false, message: prefixed("保存设置失败", failure) })),
    );
  }

  function change<K extends keyof AppSettings>(key: K, value: AppSettings[K]) {
    save({ ...settings, [key]: value });
  }

  async function runCertificateAction(action: () => Promise<AppStatus>, done: string) {
    try {
      onStatusChange(await action());
      setMessage(done);
    } catch (failure) {
      setMessage(prefixed("证书操作失败", failure));
    }
  }

  async function checkUpdate() {
    setUpdateError("");
    try {
      await onCheckUpdate();
    } catch (failure) {
      setUpdateError(prefixed("检查更新失败", failure));
    }
  }

  async function install() {
    setInstalling(true);
    setUpdateError("");
    setProgress(0);
    try {
      await installUpdate(setProgress);
      setMessage("更新已安装，正在重启应用…");
      if (hasBackend()) {
        console.log("[Updater] 调用 relaunch 重启应用");
        await relaunch();
      }
    } catch (failure) {
      setUpdateError(prefixed("安装更新失败", failure));
    } finally {
      setInstalling(false);
    }
  }

  const info = SECTIONS.find((entry) => entry.key === section) ?? SECTIONS[0];
  const sectionProps: SectionProps = { settings, change };

  return (
    <div className={styles.layout}>
      <nav className={styles.sidebar} aria-label="设置分区">
        <div className={styles.sidebarTitle}>设置</div>
        {SECTIONS.map((entry) => (
          <button
            key={entry.key}
            type="button"
            className={styles.sectionButton}
            aria-current={entry.key === section ? "page" : undefined}
            onClick={() => setSection(entry.key)}
          >
            {entry.sidebar}
            {entry.key === "about" && updateInfo?.available && <span className={styles.newBadge}>NEW</span>}
          </button>
        ))}
      </nav>
      <div className={styles.content}>
        <div className={styles.headingRow}>
          <div>
            <h2 className={styles.heading}>{info.heading}</h2>
            <p className={styles.subheading}>简单便捷的HTTP/HTTPS抓包工具</p>
          </div>
          {section !== "about" && (
            <Button compact variant="primary" onClick={() => save(settings)}>
              保存
            </Button>
          )}
        </div>
        {log.message !== "" && (
          <Notice tone="info" compact className={styles.message}>
            {log.message}
          </Notice>
        )}
        <div className={styles.sectionBody}>
          {section === "proxy" && <ProxySection {...sectionProps} />}
          {section === "certificate" && <CertificateSection run={runCertificateAction} />}
          {section === "capture" && <CaptureSection {...sectionProps} />}
          {section === "export" && <ExportSection {...sectionProps} />}
          {section === "privacy" && <PrivacySection {...sectionProps} />}
          {section === "about" && (
            <AboutSection
              version={version}
              updateInfo={updateInfo}
              checkingUpdate={checkingUpdate}
              installing={installing}
              progress={progress}
              updateError={updateError}
              onCheck={checkUpdate}
              onInstall={install}
            />
          )}
        </div>
      </div>
    </div>
  );
}
