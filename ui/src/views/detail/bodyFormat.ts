// Which document kind a captured body can be shown as, and its formatted text.
import type { BodyKind } from "../../api/types";

export type FormatKind = "json" | "xml" | null;

/** Parses XML text; null when the parser refuses it. */
export type XmlParser = (text: string) => Document | null;

export function parseXmlWith(parser: DOMParser): XmlParser {
  return (text) => {
    const document = parser.parseFromString(text, "application/xml");
    return document.getElementsByTagName("parsererror").length > 0 ? null : document;
  };
}

/** The page's own XML parser; absent outside a browser. */
export function pageXmlParser(): XmlParser {
  if (typeof DOMParser === "undefined") return () => null;
  return parseXmlWith(new DOMParser());
}

function mediaType(contentType: string): string {
  return contentType.toLowerCase().split(";")[0].trim();
}

export function contentTypeNamesJson(contentType: string): boolean {
  const type = mediaType(contentType);
  return type === "application/json" || type === "text/json" || type.endsWith("+json");
}

export function contentTypeNamesXml(contentType: string): boolean {
  const type = mediaType(contentType);
  return type === "application/xml" || type === "text/xml" || type.endsWith("+xml") || type.includes("xml");
}

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function looksLikeXml(body: string): boolean {
  const start = body.trimStart().toLowerCase();
  if (start.startsWith("<?xml")) return true;
  return start.startsWith("<") && !start.startsWith("<!doctype html") && !start.startsWith("<html");
}

export function formatKind(kind: BodyKind, body: string, contentType: string): FormatKind {
  if (kind === "empty" || kind === "binary" || kind === "truncated") return null;
  const trimmed = body.trim();
  if (trimmed === "") return null;
  if (kind === "json" || contentTypeNamesJson(contentType)) return "json";
  if ((trimmed.startsWith("{") || trimmed.startsWith("[")) && parsesAsJson(trimmed)) return "json";
  if (contentTypeNamesXml(contentType) || looksLikeXml(body)) return "xml";
  return null;
}

export function formatJson(body: string): string | null {
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return null;
  }
}

const OPENING_TAG = /^<[^/!?]/;
const SELF_CLOSING = /\/\s*>$/;

/** Re-indents XML text two spaces per level, one tag or text run per line. */
export function indentXml(text: string): string {
  const tokens = text.replace(/>\s+</g, "><").match(/<[^>]*>?|[^<]+/g) ?? [];
  const lines: string[] = [];
  let level = 0;
  for (const raw of tokens) {
    const token = raw.trim();
    if (token === "") continue;
    if (token.startsWith("</")) level = Math.max(0, level - 1);
    lines.push("  ".repeat(level) + token);
    if (OPENING_TAG.test(token) && !SELF_CLOSING.test(token)) level += 1;
  }
  return lines.join("\n");
}

export function formatXml(body: string, parse: XmlParser): string | null {
  const trimmed = body.trim();
  return parse(trimmed) === null ? null : indentXml(trimmed);
}

export function formattedText(format: FormatKind, body: string, parse: XmlParser): string | null {
  if (format === "json") return formatJson(body);
  if (format === "xml") return formatXml(body, parse);
  return null;
}

/** Tooltip of the "格式化" button. */
export function formatHint(kind: BodyKind, format: FormatKind, formattable: boolean): string {
  if (formattable) return "查看格式化内容";
  if (kind === "truncated") return "内容已截断，无法安全格式化";
  if (kind === "binary") return "二进制内容不可格式化";
  if (format === "json") return "无法解析为有效 JSON";
  if (format === "xml") return "无法解析为有效 XML";
  return "仅支持 JSON/XML 格式化";
}
