import { memo, useState } from "react";
import type { HeaderPair, SessionDetail } from "../../api/types";
import { Notice } from "../../components/Notice";
import { StatusBadge, type BadgeTone } from "../../components/StatusBadge";
import { BodyViewer } from "./BodyViewer";
import "./detail.css";

type Tab = "overview" | "headers" | "request" | "response" | "timing";

const tabs: { key: Tab; label: string }[] = [
  { key: "overview", label: "Overview" },
  { key: "headers", label: "Headers" },
  { key: "request", label: "Request" },
  { key: "response", label: "Response" },
  { key: "timing", label: "Timing" },
];

function statusTone(status: number | null): BadgeTone {
  if (status === null) return "info";
  if (status >= 400) return "error";
  if (status >= 300) return "info";
  return "ready";
}

function durationText(durationMs: number | null): string {
  return durationMs === null ? "-" : `${durationMs}ms`;
}

export function headerValue(headers: HeaderPair[], name: string): string | undefined {
  const lower = name.toLowerCase();
  return headers.find((header) => header.name.toLowerCase() === lower)?.value;
}

export function headersAsText(headers: HeaderPair[]): string {
  return headers.map((header) => `${header.name}: ${header.value}`).join("\n");
}

function copyQuietly(text: string) {
  navigator.clipboard?.writeText(text).catch(() => {});
}

function HeaderList({ headers }: { headers: HeaderPair[] }) {
  if (headers.length === 0) return <p className="muted header-empty">没有 Header。</p>;
  return (
    <dl className="header-list">
      {headers.map((header, index) => (
        <div key={index} className="header-item">
          <dt>{header.name}</dt>
          <dd>{header.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function HeadersSection({ title, copyName, headers }: { title: string; copyName: string; headers: HeaderPair[] }) {
  return (
    <section className="header-section">
      <div className="header-section-title">
        <h3>{title}</h3>
        <button type="button" className="small-button" aria-label={copyName} onClick={() => copyQuietly(headersAsText(headers))}>
          复制
        </button>
      </div>
      <HeaderList headers={headers} />
    </section>
  );
}

function Overview({ detail }: { detail: SessionDetail }) {
  const fields: [string, string][] = [
    ["URL", detail.url],
    ["Remote", detail.remoteAddress],
    ["Content-Type", detail.contentType || "-"],
    ["Size", `${detail.size} B`],
    ["Started", detail.startedAt],
    ["Scheme", detail.scheme],
  ];
  return (
    <div className="overview-grid">
      {fields.map(([label, value]) => (
        <div key={label} className="overview-field">
          <div className="overview-label">{label}</div>
          <div className="overview-value">{value}</div>
        </div>
      ))}
    </div>
  );
}

function TabContent({ tab, detail }: { tab: Tab; detail: SessionDetail }) {
  switch (tab) {
    case "overview":
      return <Overview detail={detail} />;
    case "headers":
      return (
        <div className="headers-tab">
          <HeadersSection title="Request Headers" copyName="复制请求 Headers" headers={detail.requestHeaders} />
          <HeadersSection title="Response Headers" copyName="复制响应 Headers" headers={detail.responseHeaders} />
        </div>
      );
    case "request":
      return (
        <BodyViewer
          key="request"
          kind={detail.requestBodyKind}
          body={detail.requestBody}
          contentType={headerValue(detail.requestHeaders, "content-type") ?? ""}
        />
      );
    case "response":
      return (
        <BodyViewer
          key="response"
          kind={detail.responseBodyKind}
          body={detail.responseBody}
          contentType={detail.contentType || (headerValue(detail.responseHeaders, "content-type") ?? "")}
        />
      );
    case "timing":
      return <p className="muted timing-line">总耗时：{durationText(detail.durationMs)}</p>;
  }
}

export const RequestDetailPane = memo(function RequestDetailPane({ detail }: { detail: SessionDetail | null }) {
  const [tab, setTab] = useState<Tab>("overview");
  if (!detail) return <div className="detail-empty muted">选择一条请求查看详情。</div>;
  return (
    <div className="detail-pane">
      <header className="detail-header">
        <div className="detail-badges">
          <StatusBadge tone="info">{detail.method}</StatusBadge>
          <StatusBadge tone={statusTone(detail.status)}>{detail.status === null ? "未解密" : detail.status}</StatusBadge>
          <span className="detail-duration">{durationText(detail.durationMs)}</span>
        </div>
        <div className="detail-url">{detail.url}</div>
      </header>
      {(detail.error || !detail.decrypted) && (
        <div className="detail-notices">
          {detail.error && (
            <Notice tone="error" compact>
              请求捕获失败：{detail.error}
            </Notice>
          )}
          {!detail.decrypted && (
            <Notice tone="warning" compact>
              该请求未解密，可能是 CA 未信任或目标 App 使用证书固定。
            </Notice>
          )}
        </div>
      )}
      <div className="detail-tabs" role="tablist" aria-label="请求详情">
        {tabs.map((entry) => (
          <button
            key={entry.key}
            type="button"
            role="tab"
            id={`detail-tab-${entry.key}`}
            aria-selected={tab === entry.key}
            aria-controls="detail-tabpanel"
            className={`detail-tab${tab === entry.key ? " active" : ""}`}
            onClick={() => setTab(entry.key)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div className="detail-body" role="tabpanel" id="detail-tabpanel" aria-labelledby={`detail-tab-${tab}`}>
        <TabContent tab={tab} detail={detail} />
      </div>
    </div>
  );
});
