import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import {
  clearSessions,
  exportSessions,
  getSessionDetail,
  getSettings,
  listSessions,
  startCapture,
  stopCapture,
} from "../../api/commands";
import { onSessionCreated, onSessionUpdated, subscribeAll } from "../../api/events";
import { prefixed } from "../../api/errors";
import { downloadExport, saveDialog, transport } from "../../api/shell";
import { emptyFilter, type SessionDetail, type SessionFilter } from "../../api/types";
import { Button } from "../../components/Button";
import { InlineCode } from "../../components/InlineCode";
import { Notice } from "../../components/Notice";
import { useFrameBatch } from "../../components/useFrameBatch";
import { RequestDetailPane } from "../detail/RequestDetailPane";
import type { CaptureWorkspaceProps } from "../props";
import { SessionTable } from "./SessionTable";
import { SplitArea } from "./SplitArea";
import { initialWorkspaceState, workspaceReducer } from "./workspaceState";
import "./workspace.css";

const methodOptions = [
  ["", "全部"],
  ["GET", "GET"],
  ["POST", "POST"],
  ["PUT", "PUT"],
  ["PATCH", "PATCH"],
  ["DELETE", "DELETE"],
] as const;
const statusOptions = [
  ["", "全部"],
  ["2", "2xx"],
  ["3", "3xx"],
  ["4", "4xx"],
  ["5", "5xx"],
] as const;
const schemeOptions = [
  ["", "HTTP + HTTPS"],
  ["HTTP", "HTTP"],
  ["HTTPS", "HTTPS"],
] as const;
const typeOptions = [
  ["", "全部"],
  ["json", "JSON"],
  ["html", "HTML"],
  ["text", "Text"],
  ["javascript", "JavaScript"],
  ["css", "CSS"],
  ["image/", "Image"],
  ["unknown", "Unknown"],
] as const;

type FilterField = "method" | "statusGroup" | "scheme" | "type";

const filterSelects: { field: FilterField; label: string; name: string; options: readonly (readonly [string, string])[] }[] = [
  { field: "method", label: "Method", name: "Method 过滤", options: methodOptions },
  { field: "statusGroup", label: "Status", name: "状态过滤", options: statusOptions },
  { field: "scheme", label: "Scheme", name: "协议过滤", options: schemeOptions },
  { field: "type", label: "Type", name: "Type 过滤", options: typeOptions },
];

export function CaptureWorkspace({
  status,
  onStatusChange,
  autoRefresh,
  onAutoRefreshChange,
  notice,
}: CaptureWorkspaceProps) {
  const [filter, setFilter] = useState<SessionFilter>(emptyFilter);
  const [state, dispatch] = useReducer(workspaceReducer, initialWorkspaceState);
  const [busy, setBusy] = useState(false);
  const queryCounter = useRef(0);

  // Completions read the current filter and list, not those of when they were issued.
  const filterRef = useRef(filter);
  const idsRef = useRef(state.ids);
  useLayoutEffect(() => {
    filterRef.current = filter;
    idsRef.current = state.ids;
  });

  const setMessage = useCallback((text: string) => dispatch({ type: "message", text }), []);

  useEffect(() => {
    if (notice) setMessage(notice.text);
  }, [notice, setMessage]);

  useEffect(() => {
    const query = ++queryCounter.current;
    listSessions(filter).then(
      (records) => {
        if (queryCounter.current === query) dispatch({ type: "listLoaded", records });
      },
      (error: unknown) => {
        if (queryCounter.current === query) setMessage(prefixed("加载请求列表失败", error));
      },
    );
  }, [filter, setMessage]);

  const selectedId = state.selectedId;
  useEffect(() => {
    if (selectedId === null) return;
    getSessionDetail(selectedId).then(
      (detail) => dispatch({ type: "detailLoaded", id: selectedId, detail }),
      (error: unknown) => dispatch({ type: "detailFailed", id: selectedId, message: prefixed("加载请求详情失败", error) }),
    );
  }, [selectedId]);

  const applyEvents = useCallback(
    (events: SessionDetail[]) => dispatch({ type: "liveEvents", events, filter: filterRef.current }),
    [],
  );
  // Events come as fast as the proxy forwards: they are applied once per frame.
  const { push: pushEvent } = useFrameBatch(applyEvents);
  useEffect(() => {
    if (!autoRefresh) return;
    return subscribeAll([onSessionCreated(pushEvent), onSessionUpdated(pushEvent)]);
  }, [autoRefresh, pushEvent]);

  const onSelect = useCallback((id: string) => dispatch({ type: "select", id }), []);
  const changeFilter = (field: keyof SessionFilter, value: string) =>
    setFilter((current) => ({ ...current, [field]: value }));

  const running = status.captureStatus === "running";

  const toggleCapture = async () => {
    setBusy(true);
    setMessage("");
    try {
      onStatusChange(await (running ? stopCapture() : startCapture()));
    } catch (error) {
      setMessage(prefixed("操作失败", error));
    } finally {
      setBusy(false);
    }
  };

  const clear = async () => {
    try {
      onStatusChange(await clearSessions());
      dispatch({ type: "cleared" });
    } catch (error) {
      setMessage(prefixed("清空失败", error));
    }
  };

  const exportList = async () => {
    try {
      const settings = await getSettings();
      const format = settings.defaultExportFormat || "json";
      if (transport() === "http") {
        // A browser has no save dialog: the server hands the document over as a download.
        setMessage(`已导出到 ${await downloadExport(idsRef.current, format)}`);
        return;
      }
      const fileName = `drovane-capture.${format}`;
      const path = await saveDialog(fileName, [{ name: format === "har" ? "HAR 文件" : "JSON 文件", extensions: [format] }]);
      if (path === null) {
        setMessage("已取消导出");
        return;
      }
      const written = await exportSessions({ ids: idsRef.current, format, path });
      setMessage(`已导出到 ${written}`);
    } catch (error) {
      setMessage(prefixed("导出失败", error));
    }
  };

  return (
    <div className="workspace">
      <div className="workspace-toolbar">
        <div className="toolbar-title">
          <InlineCode>127.0.0.1:{status.port}</InlineCode>
          <span className={`run-dot${running ? " running" : ""}`} aria-hidden="true" />
          <span className="run-text">{running ? "运行中" : "未运行"}</span>
          <Button compact variant={running ? "primary" : "secondary"} disabled={busy} onClick={toggleCapture}>
            {busy ? "处理中..." : running ? "停止" : "启动"}
          </Button>
        </div>
        <input
          className="workspace-search"
          type="search"
          value={filter.query}
          placeholder="搜索 host / path / status / content-type..."
          aria-label="搜索请求"
          onChange={(event) => changeFilter("query", event.target.value)}
        />
        <div className="toolbar-actions">
          <Button
            compact
            variant={autoRefresh ? "primary" : "secondary"}
            aria-pressed={autoRefresh}
            onClick={() => onAutoRefreshChange(!autoRefresh)}
          >
            {autoRefresh ? "停止刷新" : "自动刷新"}
          </Button>
          <Button compact onClick={clear}>
            清空
          </Button>
          <Button compact onClick={exportList}>
            导出
          </Button>
        </div>
      </div>
      <div className="filter-strip">
        {filterSelects.map((select) => (
          <label key={select.field} className="filter-field">
            <span>{select.label}</span>
            <select
              aria-label={select.name}
              value={filter[select.field]}
              onChange={(event) => changeFilter(select.field, event.target.value)}
            >
              {select.options.map(([value, text]) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
          </label>
        ))}
        <span className="capture-count">已捕获 {status.sessionCount} 条</span>
      </div>
      {state.message && (
        <div className="workspace-notice">
          <Notice compact>{state.message}</Notice>
        </div>
      )}
      <SplitArea
        list={<SessionTable ids={state.ids} byId={state.byId} selectedId={state.selectedId} onSelect={onSelect} />}
        detail={<RequestDetailPane detail={state.detail} />}
      />
    </div>
  );
}
