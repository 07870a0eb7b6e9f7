import { useState } from "react";
import { prefixed } from "../../api/errors";
import { Button } from "../../components/Button";
import { InlineCode } from "../../components/InlineCode";
import { Notice } from "../../components/Notice";
import { StatusBadge } from "../../components/StatusBadge";
import type { HomeViewProps } from "../props";
import { actionStates, quickStartResultLine, setupSteps, summaryLine, type SetupStep } from "./homeModel";
import styles from "./HomeView.module.css";

function SetupStepRow({ step }: { step: SetupStep }) {
  return (
    <li className={styles.row} data-tone={step.tone}>
      <span className={styles.dot} aria-hidden="true" />
      <div className={styles.rowBody}>
        <div className={styles.rowTitleLine}>
          <strong className={styles.rowTitle}>{step.title}</strong>
          <span>
            {step.code !== undefined && <InlineCode>{step.code}</InlineCode>}
            {step.badge !== undefined && <StatusBadge tone={step.tone}>{step.badge}</StatusBadge>}
          </span>
        </div>
        <p className={styles.rowDescription}>{step.description}</p>
      </div>
    </li>
  );
}

export function HomeView({
  status,
  onOpenWorkspace,
  onToggleProxy,
  onQuickStart,
  onOpenCertificate,
  onOpenMobile,
  onOpenSettings,
  onQuickStartResult,
}: HomeViewProps) {
  const [toggling, setToggling] = useState(false);
  const [starting, setStarting] = useState(false);
  const [message, setMessage] = useState("");
  const actions = actionStates(status, { starting, toggling });

  async function quickStart() {
    const before = status;
    setStarting(true);
    setMessage("");
    try {
      const after = await onQuickStart();
      // By now the shell shows the workspace, so the line is shown there.
      onQuickStartResult(quickStartResultLine(before, after));
    } catch (error) {
      setMessage(prefixed("一键开始失败", error));
    } finally {
      setStarting(false);
    }
  }

  async function toggleProxy() {
    setToggling(true);
    setMessage("");
    try {
      await onToggleProxy();
    } catch (error) {
      setMessage(prefixed("代理操作失败", error));
    } finally {
      setToggling(false);
    }
  }

  return (
    <div className={styles.page}>
      <header className={styles.header}>
        <h2 className={styles.heading}>准备开始抓包</h2>
        <p className={styles.lead}>
          开启代理、配置HTTPS、配置移动端(移动端抓包)。HTTPS 证书未完成时，也可以先捕获 HTTP 请求。
        </p>
        <div className={styles.headerActions}>
          <Button variant="primary" disabled={actions.openWorkspaceDisabled} onClick={onOpenWorkspace}>
            开始抓包
          </Button>
          <Button variant="secondary" disabled={actions.quickStartDisabled} onClick={quickStart}>
            {actions.quickStartLabel}
          </Button>
        </div>
      </header>

      <ul className={styles.rows}>
        {setupSteps(status).map((step) => (
          <SetupStepRow key={step.key} step={step} />
        ))}
      </ul>

      {message !== "" && (
        <Notice tone="info" compact className={styles.message}>
          {message}
        </Notice>
      )}

      <div className={styles.actionBar}>
        <Button
          variant={actions.togglePrimary ? "primary" : "secondary"}
          disabled={actions.toggleDisabled}
          onClick={toggleProxy}
        >
          {actions.toggleLabel}
        </Button>
        <Button variant="secondary" disabled={actions.certificateDisabled} onClick={() => void onOpenCertificate()}>
          配置 HTTPS
        </Button>
        <Button variant="secondary" onClick={onOpenMobile}>
          移动端配置
        </Button>
        <Button variant="secondary" onClick={onOpenSettings}>
          设置
        </Button>
        <span className={styles.summary}>{summaryLine(status)}</span>
      </div>
    </div>
  );
}
