import { useEffect, useMemo, useRef, useState } from "react";
import type { BodyKind } from "../../api/types";
import { formatHint, formatKind, formattedText, pageXmlParser } from "./bodyFormat";
import { buildJsonTree, buildXmlTree } from "./bodyTree";
import { BodyTreeView } from "./BodyTreeView";

type Mode = "raw" | "formatted";
type CopyFeedback = "none" | "copied" | "failed";

const FEEDBACK_MS = 1500;

export interface BodyViewerProps {
  kind: BodyKind;
  body: string;
  contentType: string;
}

function useCopyFeedback() {
  const [feedback, setFeedback] = useState<CopyFeedback>("none");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (text: string) => {
    let ok = false;
    try {
      if (navigator.clipboard) {
        await navigator.clipboard.writeText(text);
        ok = true;
      }
    } catch {
      ok = false;
    }
    setFeedback(ok ? "copied" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setFeedback("none"), FEEDBACK_MS);
  };
  return { feedback, copy };
}

/** Collapsed node paths, all expanded again whenever the document changes. */
function useCollapsedPaths(documentKey: unknown[]) {
  const [state, setState] = useState<{ key: unknown[]; paths: Set<string> }>({ key: documentKey, paths: new Set() });
  const same = state.key.length === documentKey.length && state.key.every((value, index) => value === documentKey[index]);
  const paths = same ? state.paths : new Set<string>();
  const toggle = (path: string) => {
    const next = new Set(paths);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setState({ key: documentKey, paths: next });
  };
  return { paths, toggle };
}

export function BodyViewer({ kind, body, contentType }: BodyViewerProps) {
  const [chosen, setChosen] = useState<Mode>("raw");
  const { feedback, copy } = useCopyFeedback();
  const parser = useMemo(pageXmlParser, []);

  const format = useMemo(() => formatKind(kind, body, contentType), [kind, body, contentType]);
  const formatted = useMemo(() => formattedText(format, body, parser), [format, body, parser]);
  const formattable = formatted !== null;
  const mode: Mode = chosen === "formatted" && formattable ? "formatted" : "raw";

  const tree = useMemo(() => {
    if (mode !== "formatted") return null;
    if (format === "json") return buildJsonTree(body);
    if (format === "xml") return buildXmlTree(body, parser);
    return null;
  }, [mode, format, body, parser]);
  const { paths: collapsed, toggle } = useCollapsedPaths([body, kind, contentType, format]);

  if (kind === "empty" && body === "") return <p className="body-empty muted">没有 Body。</p>;
  if (kind === "binary" && body === "") return <p className="body-empty muted">二进制内容暂不预览。</p>;

  const copyText = mode === "formatted" ? (formatted ?? "") : body;
  const showTree =
    mode === "formatted" &&
    tree !== null &&
    ((format === "json" && tree.type !== "primitive") || (format === "xml" && tree.type === "element"));

  let text = mode === "formatted" ? (formatted ?? "") : body;
  if (mode === "raw" && kind === "truncated") text = `${body}\n\n内容已超过捕获大小限制。`;

  return (
    <div className="body-viewer">
      <div className="body-toolbar">
        <div className="body-modes" role="group" aria-label="Body 视图">
          <button
            type="button"
            className={`body-mode${mode === "raw" ? " active" : ""}`}
            aria-pressed={mode === "raw"}
            onClick={() => setChosen("raw")}
          >
            原文
          </button>
          <button
            type="button"
            className={`body-mode${mode === "formatted" ? " active" : ""}`}
            aria-pressed={mode === "formatted"}
            disabled={!formattable}
            title={formatHint(kind, format, formattable)}
            onClick={() => setChosen("formatted")}
          >
            格式化
          </button>
        </div>
        <div className="body-copy">
          {feedback === "copied" && <span className="copy-feedback muted">已复制</span>}
          {feedback === "failed" && <span className="copy-feedback copy-failed">复制失败</span>}
          <button
            type="button"
            className="body-copy-button"
            aria-label="复制当前 Body 内容"
            disabled={copyText === ""}
            onClick={() => copy(copyText)}
          >
            复制
          </button>
        </div>
      </div>
      {showTree && tree ? (
        <BodyTreeView root={tree} format={format === "xml" ? "xml" : "json"} collapsed={collapsed} onToggle={toggle} />
      ) : (
        <pre className="body-text">{text}</pre>
      )}
    </div>
  );
}
