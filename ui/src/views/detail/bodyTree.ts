// The structure model of a formatted body, bounded so drawing it stays cheap.
import type { XmlParser } from "./bodyFormat";

export const TREE_MAX_CHARS = 200000;
export const TREE_MAX_NODES = 5000;
export const TREE_MAX_DEPTH = 80;

export type Primitive = string | number | boolean | null;

export type BodyTreeNode =
  | { type: "object"; path: string; entries: { key: string; value: BodyTreeNode }[] }
  | { type: "array"; path: string; items: BodyTreeNode[] }
  | { type: "primitive"; path: string; value: Primitive }
  | {
      type: "element";
      path: string;
      name: string;
      attributes: { name: string; value: string }[];
      children: BodyTreeNode[];
    }
  | { type: "text" | "cdata" | "comment" | "processing-instruction"; path: string; value: string };

class TreeTooLarge extends Error {}

export function buildJsonTree(body: string): BodyTreeNode | null {
  if (body.length > TREE_MAX_CHARS) return null;
  let document: unknown;
  try {
    document = JSON.parse(body);
  } catch {
    return null;
  }
  let count = 0;
  const visit = (value: unknown, path: string, depth: number): BodyTreeNode => {
    count += 1;
    if (count > TREE_MAX_NODES || depth > TREE_MAX_DEPTH) throw new TreeTooLarge();
    if (Array.isArray(value)) {
      return { type: "array", path, items: value.map((item, index) => visit(item, `${path}[${index}]`, depth + 1)) };
    }
    if (value !== null && typeof value === "object") {
      return {
        type: "object",
        path,
        entries: Object.entries(value).map(([key, member]) => ({ key, value: visit(member, `${path}.${key}`, depth + 1) })),
      };
    }
    return { type: "primitive", path, value: value as Primitive };
  };
  try {
    return visit(document, "$", 0);
  } catch (error) {
    if (error instanceof TreeTooLarge) return null;
    throw error;
  }
}

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const CDATA_SECTION_NODE = 4;
const PROCESSING_INSTRUCTION_NODE = 7;
const COMMENT_NODE = 8;

export function buildXmlTree(body: string, parse: XmlParser): BodyTreeNode | null {
  if (body.length > TREE_MAX_CHARS) return null;
  const document = parse(body.trim());
  const root = document?.documentElement;
  if (!root) return null;
  let count = 0;

  // Nodes deeper than the limit are left out with their subtree; the rest stays.
  const visit = (node: Node, path: string, depth: number): BodyTreeNode | null => {
    if (depth > TREE_MAX_DEPTH) return null;
    count += 1;
    if (count > TREE_MAX_NODES) throw new TreeTooLarge();
    switch (node.nodeType) {
      case ELEMENT_NODE: {
        const element = node as Element;
        const children: BodyTreeNode[] = [];
        element.childNodes.forEach((child, index) => {
          const built = visit(child, `${path}/${child.nodeName}[${index}]`, depth + 1);
          if (built) children.push(built);
        });
        const attributes = Array.from(element.attributes, (attribute) => ({ name: attribute.name, value: attribute.value }));
        return { type: "element", path, name: element.tagName, attributes, children };
      }
      case TEXT_NODE: {
        const value = (node.nodeValue ?? "").trim();
        return value === "" ? null : { type: "text", path, value };
      }
      case CDATA_SECTION_NODE:
        return { type: "cdata", path, value: node.nodeValue ?? "" };
      case COMMENT_NODE:
        return { type: "comment", path, value: node.nodeValue ?? "" };
      case PROCESSING_INSTRUCTION_NODE:
        return { type: "processing-instruction", path, value: (node as ProcessingInstruction).data };
      default:
        return null;
    }
  };
  try {
    return visit(root, `/${root.tagName}[0]`, 0);
  } catch (error) {
    if (error instanceof TreeTooLarge) return null;
    throw error;
  }
}
