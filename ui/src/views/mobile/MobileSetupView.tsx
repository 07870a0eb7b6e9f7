import { useEffect, useState } from "react";
import { getMobileSetupInfo } from "../../api/commands";
import { prefixed } from "../../api/errors";
import type { MobileSetupInfo } from "../../api/types";
import { Button } from "../../components/Button";
import { CopyIcon } from "../../components/Icons";
import { InlineCode } from "../../components/InlineCode";
import { LoadingPanel } from "../../components/LoadingPanel";
import { Notice } from "../../components/Notice";
import { GUIDES, PLATFORMS, type Platform } from "./guides";
import { certificateQrSvg } from "./qr";
import styles from "./MobileSetupView.module.css";

function copyToClipboard(value: string) {
  // No feedback either way: a page without a clipboard, or one that refuses, just copies nothing.
  navigator.clipboard?.writeText(value).catch(() => {});
}

function CopyValueButton({ value, label, className }: { value: string; label: string; className?: string }) {
  return (
    <Button compact aria-label={`复制${label}`} className={className} onClick={() => copyToClipboard(value)}>
      <CopyIcon size={13} />
      复制
    </Button>
  );
}

function PlatformGuidePanel({ platform }: { platform: Platform }) {
  const guide = GUIDES[platform];
  return (
    <div role="tabpanel" id={`mobile-guide-${platform}`} aria-labelledby={`mobile-tab-${platform}`} className={styles.guide}>
      <div className={styles.guideTitle}>{guide.title}</div>
      <ol className={styles.guideSteps}>
        {guide.steps.map((text) => (
          <li key={text}>{text}</li>
        ))}
      </ol>
      <p className={styles.guideNote}>{guide.note}</p>
    </div>
  );
}

function SetupSteps({ info }: { info: MobileSetupInfo }) {
  const [platform, setPlatform] = useState<Platform>("ios");
  const port = String(info.port);
  return (
    <ol className={styles.steps}>
      <li className={styles.step}>
        <span className={styles.stepNumber}>1</span>
        <div className={styles.stepBody}>
          <h3 className={styles.stepTitle}>确认同一 Wi‑Fi</h3>
          <p className={styles.stepText}>电脑和手机需要连接到同一个局域网，并允许手机访问电脑代理端口。</p>
        </div>
      </li>
      <li className={styles.step}>
        <span className={styles.stepNumber}>2</span>
        <div className={styles.stepBody}>
          <h3 className={styles.stepTitle}>填写 Wi‑Fi 代理</h3>
          <div className={styles.valueGrid}>
            <InlineCode className={styles.value}>服务器 {info.host}</InlineCode>
            <CopyValueButton value={info.host} label="服务器地址" />
            <InlineCode className={styles.value}>端口 {port}</InlineCode>
            <CopyValueButton value={port} label="端口" />
          </div>
        </div>
      </li>
      <li className={styles.step}>
        <span className={`${styles.stepNumber} ${styles.stepNumberAttention}`}>3</span>
        <div className={styles.stepBody}>
          <h3 className={styles.stepTitle}>安装并信任 HTTPS 证书</h3>
          <p className={styles.stepText}>访问证书下载地址，安装后按系统步骤开启完全信任。</p>
          <div role="tablist" aria-label="选择手机系统" className={styles.tabs}>
            {PLATFORMS.map((key) => (
              <Button
                key={key}
                compact
                role="tab"
                id={`mobile-tab-${key}`}
                aria-selected={platform === key}
                aria-controls={`mobile-guide-${key}`}
                variant={platform === key ? "primary" : "secondary"}
                onClick={() => setPlatform(key)}
              >
                {GUIDES[key].tab}
              </Button>
            ))}
          </div>
          <PlatformGuidePanel platform={platform} />
        </div>
      </li>
    </ol>
  );
}

function QrPanel({ info, qrSvg }: { info: MobileSetupInfo; qrSvg: string | null }) {
  return (
    <aside className={styles.qrPanel}>
      <h3 className={styles.qrHeading}>扫码安装 CA</h3>
      <div className={styles.qrBox}>
        {qrSvg === null ? (
          <div className={`${styles.qrTile} ${styles.qrPending}`}>正在生成二维码...</div>
        ) : (
          // Encoder output: paths only, with no text from the address itself.
          <div className={styles.qrTile} dangerouslySetInnerHTML={{ __html: qrSvg }} />
        )}
        <InlineCode className={styles.certUrl} title={info.certUrl}>
          {info.certUrl}
        </InlineCode>
      </div>
      <CopyValueButton value={info.certUrl} label="证书地址" className={styles.copyUrl} />
    </aside>
  );
}

export function MobileSetupView() {
  const [info, setInfo] = useState<MobileSetupInfo | null>(null);
  const [qrSvg, setQrSvg] = useState<string | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let current = true;
    getMobileSetupInfo().then(
      (loaded) => current && setInfo(loaded),
      (failure: unknown) => current && setError(prefixed("加载移动端配置失败", failure)),
    );
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    if (info === null) return;
    let current = true;
    certificateQrSvg(info.certUrl).then(
      (markup) => current && setQrSvg(markup),
      (failure: unknown) => current && setError(prefixed("生成证书二维码失败", failure)),
    );
    return () => {
      current = false;
    };
  }, [info]);

  if (error !== "") {
    return (
      <div className={styles.stateBox}>
        <Notice tone="error">{error}</Notice>
      </div>
    );
  }
  if (info === null) {
    return (
      <div className={styles.stateBox}>
        <LoadingPanel>正在加载移动端配置...</LoadingPanel>
      </div>
    );
  }
  return (
    <div className={styles.layout}>
      <section className={styles.guideColumn}>
        <p className={styles.lead}>
          按步骤配置手机 Wi‑Fi 代理，并安装 HTTPS 证书。部分 App 如果启用证书固定，可能仍无法解密 HTTPS。
        </p>
        <SetupSteps info={info} />
      </section>
      <QrPanel info={info} qrSvg={qrSvg} />
    </div>
  );
}
