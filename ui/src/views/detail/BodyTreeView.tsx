// Draws a structure model as indented rows; containers fold and unfold.
import type { ReactNode } from "react";
import type { BodyTreeNode, Primitive } from "./bodyTree";

interface Row {
  depth: number;
  toggle?: { path: string; expanded: boolean };
  content: ReactNode;
}

type Toggle = (path: string) => void;

function comma(last: boolean): string {
  return last ? "" : ",";
}

function primitiveClass(value: Primitive): string {
  return typeof value === "string" ? "tree-string" : "tree-literal";
}

function jsonRows(node: BodyTreeNode, key: string | null, depth: number, last: boolean, collapsed: ReadonlySet<string>, rows: Row[]) {
  const keyPart = key === null ? null : (
    <>
      <span className="tree-key">{JSON.stringify(key)}</span>
      {": "}
    </>
  );
  if (node.type === "primitive") {
    rows.push({
      depth,
      content: (
        <>
          {keyPart}
          <span className={primitiveClass(node.value)}>{JSON.stringify(node.value)}</span>
          {comma(last)}
        </>
      ),
    });
    return;
  }
  if (node.type !== "object" && node.type !== "array") return;
  const [open, close] = node.type === "object" ? ["{", "}"] : ["[", "]"];
  const size = node.type === "object" ? node.entries.length : node.items.length;
  if (size === 0) {
    rows.push({ depth, content: <>{keyPart}{open}</> });
    rows.push({ depth, content: <>{close}{comma(last)}</> });
    return;
  }
  if (collapsed.has(node.path)) {
    const summary = node.type === "object" ? `{…} ${size} keys` : `[…] ${size} items`;
    rows.push({
      depth,
      toggle: { path: node.path, expanded: false },
      content: (
        <>
          {keyPart}
          <span className="tree-muted">{summary}</span>
          {comma(last)}
        </>
      ),
    });
    return;
  }
  rows.push({ depth, toggle: { path: node.path, expanded: true }, content: <>{keyPart}{open}</> });
  if (node.type === "object") {
    node.entries.forEach((entry, index) =>
      jsonRows(entry.value, entry.key, depth + 1, index === size - 1, collapsed, rows),
    );
  } else {
    node.items.forEach((item, index) => jsonRows(item, null, depth + 1, index === size - 1, collapsed, rows));
  }
  rows.push({ depth, content: <>{close}{comma(last)}</> });
}

function attributesOf(node: Extract<BodyTreeNode, { type: "element" }>): ReactNode {
  return node.attributes.map((attribute, index) => (
    <span key={index}>
      {" "}
      <span className="tree-key">{attribute.name}</span>=<span className="tree-string">"{attribute.value}"</span>
    </span>
  ));
}

function xmlRows(node: BodyTreeNode, depth: number, collapsed: ReadonlySet<string>, rows: Row[]) {
  switch (node.type) {
    case "element": {
      const name = node.name;
      if (node.children.length === 0) {
        rows.push({
          depth,
          content: (
            <span className="tree-tag">
              {"<"}
              {name}
              {attributesOf(node)}
              {" />"}
            </span>
          ),
        });
        return;
      }
      if (collapsed.has(node.path)) {
        rows.push({
          depth,
          toggle: { path: node.path, expanded: false },
          content: (
            <>
              <span className="tree-tag">
                {"<"}
                {name}
                {attributesOf(node)}
                {`>…</${name}>`}
              </span>{" "}
              <span className="tree-muted">{node.children.length} children</span>
            </>
          ),
        });
        return;
      }
      rows.push({
        depth,
        toggle: { path: node.path, expanded: true },
        content: (
          <span className="tree-tag">
            {"<"}
            {name}
            {attributesOf(node)}
            {">"}
          </span>
        ),
      });
      for (const child of node.children) xmlRows(child, depth + 1, collapsed, rows);
      rows.push({ depth, content: <span className="tree-tag">{`</${name}>`}</span> });
      return;
    }
    case "text":
      rows.push({ depth, content: <span className="tree-string">{node.value}</span> });
      return;
    case "cdata":
      rows.push({
        depth,
        content: (
          <>
            <span className="tree-muted">{"<![CDATA["}</span>
            {node.value}
            <span className="tree-muted">{"]]>"}</span>
          </>
        ),
      });
      return;
    case "comment":
      rows.push({ depth, content: <span className="tree-muted">{`<!--${node.value}-->`}</span> });
      return;
    case "processing-instruction":
      rows.push({ depth, content: <span className="tree-muted">{`<?${node.value}?>`}</span> });
      return;
    default:
      return;
  }
}

export function BodyTreeView({
  root,
  format,
  collapsed,
  onToggle,
}: {
  root: BodyTreeNode;
  format: "json" | "xml";
  collapsed: ReadonlySet<string>;
  onToggle: Toggle;
}) {
  const rows: Row[] = [];
  if (format === "json") jsonRows(root, null, 0, true, collapsed, rows);
  else xmlRows(root, 0, collapsed, rows);
  const noun = format === "json" ? "JSON" : "XML";
  return (
    <div className="body-tree" role="tree" aria-label={`${noun} Body 结构视图`}>
      {rows.map((row, index) => (
        <div key={index} className="tree-row" role="treeitem" aria-level={row.depth + 1} style={{ paddingLeft: row.depth * 16 }}>
          <span className="tree-toggle-cell">
            {row.toggle && (
              <button
                type="button"
                className="tree-toggle"
                aria-expanded={row.toggle.expanded}
                aria-label={`${row.toggle.expanded ? "折叠" : "展开"} ${noun} 节点 ${row.toggle.path}`}
                onClick={() => onToggle(row.toggle!.path)}
              >
                {row.toggle.expanded ? "▾" : "▸"}
              </button>
            )}
          </span>
          <span className="tree-content">{row.content}</span>
        </div>
      ))}
    </div>
  );
}
