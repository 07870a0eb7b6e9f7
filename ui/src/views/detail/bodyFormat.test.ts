// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { formatHint, formatJson, formatKind, formatXml, indentXml, parseXmlWith, type FormatKind } from "./bodyFormat";
import { buildJsonTree, buildXmlTree, type BodyTreeNode } from "./bodyTree";

const parse = parseXmlWith(new DOMParser());

describe("format kind", () => {
  const cases: [string, string, string, string, FormatKind][] = [
    ["empty kind", "empty", "{}", "application/json", null],
    ["binary kind", "binary", "{}", "application/json", null],
    ["truncated kind", "truncated", '{"a":', "application/json", null],
    ["blank body", "text", "  \n ", "application/json", null],
    ["json kind, invalid body", "json", "{oops", "", "json"],
    ["json content type with parameters", "text", "123", "Application/JSON; charset=utf-8", "json"],
    ["+json suffix", "text", "x", "application/problem+json", "json"],
    ["sniffed object", "text", ' {"a":1}', "text/plain", "json"],
    ["brace that does not parse", "text", "{nope", "text/plain", null],
    ["svg is xml", "text", "<svg/>", "image/svg+xml", "xml"],
    ["xml anywhere in type", "text", "x", "application/xml-dtd", "xml"],
    ["xml declaration", "text", "  <?xml version='1.0'?><a/>", "", "xml"],
    ["tag-like body", "text", "<a>1</a>", "text/plain", "xml"],
    ["html doctype", "text", "<!DOCTYPE html><html></html>", "text/html", null],
    ["html tag", "text", "<HTML><body/></HTML>", "", null],
    ["plain text", "text", "hello", "text/plain", null],
  ];
  it.each(cases)("%s", (_name, kind, body, contentType, expected) => {
    expect(formatKind(kind, body, contentType)).toBe(expected);
  });
});

describe("formatted text", () => {
  it("re-writes JSON with two-space indentation as the page's reader holds it", () => {
    expect(formatJson('{"a":[1,{"b":1.0}],"a2":{}}')).toBe('{\n  "a": [\n    1,\n    {\n      "b": 1\n    }\n  ],\n  "a2": {}\n}');
    expect(formatJson('{"k":1,"k":2}')).toBe('{\n  "k": 2\n}');
    expect(formatJson("123")).toBe("123");
    expect(formatJson("{bad")).toBeNull();
  });

  it("indents XML one token per line", () => {
    expect(formatXml("  <a><b>x</b><c/></a>\n", parse)).toBe("<a>\n  <b>\n    x\n  </b>\n  <c/>\n</a>");
    expect(indentXml('<?xml version="1.0"?>\n<!-- c -->\n<r a="1">\n  <e / >  <![CDATA[z]]></r>')).toBe(
      '<?xml version="1.0"?>\n<!-- c -->\n<r a="1">\n  <e / >\n  <![CDATA[z]]>\n</r>',
    );
    expect(indentXml("</x></y>")).toBe("</x>\n</y>");
    expect(formatXml("<a><b></a>", parse)).toBeNull();
  });

  it.each([
    ["truncated", null, false, "内容已截断，无法安全格式化"],
    ["binary", null, false, "二进制内容不可格式化"],
    ["json", "json", false, "无法解析为有效 JSON"],
    ["text", "xml", false, "无法解析为有效 XML"],
    ["text", null, false, "仅支持 JSON/XML 格式化"],
    ["json", "json", true, "查看格式化内容"],
  ] as const)("hint for kind %s, format %s, formattable %s", (kind, format, formattable, hint) => {
    expect(formatHint(kind, format, formattable)).toBe(hint);
  });
});

function nested(depth: number): string {
  return "[".repeat(depth + 1) + "]".repeat(depth + 1);
}

function paths(node: BodyTreeNode): string[] {
  const children =
    node.type === "object"
      ? node.entries.map((entry) => entry.value)
      : node.type === "array"
        ? node.items
        : node.type === "element"
          ? node.children
          : [];
  return [node.path, ...children.flatMap(paths)];
}

describe("JSON structure model", () => {
  it("names nodes by path", () => {
    const tree = buildJsonTree('{"a":[true,null],"b.c":{"d":"x"}}');
    expect(tree && paths(tree)).toEqual(["$", "$.a", "$.a[0]", "$.a[1]", "$.b.c", "$.b.c.d"]);
  });

  it("is abandoned past 5000 nodes, depth 80 or 200000 characters", () => {
    expect(buildJsonTree(JSON.stringify(Array.from({ length: 4999 }, () => 1)))).not.toBeNull();
    expect(buildJsonTree(JSON.stringify(Array.from({ length: 5000 }, () => 1)))).toBeNull();
    expect(buildJsonTree(nested(80))).not.toBeNull();
    expect(buildJsonTree(nested(81))).toBeNull();
    expect(buildJsonTree(`"${"x".repeat(200000)}"`)).toBeNull();
  });
});

describe("XML structure model", () => {
  it("counts child indexes over all child nodes and drops blank text", () => {
    const tree = buildXmlTree('<a x="1" y="2"><b>x</b><c/> <!--n--><![CDATA[d]]><?pi go?></a>', parse);
    expect(tree && paths(tree)).toEqual(["/a[0]", "/a[0]/b[0]", "/a[0]/b[0]/#text[0]", "/a[0]/c[1]", "/a[0]/#comment[3]", "/a[0]/#cdata-section[4]", "/a[0]/pi[5]"]);
    expect(tree?.type === "element" && tree.attributes).toEqual([
      { name: "x", value: "1" },
      { name: "y", value: "2" },
    ]);
    expect(tree?.type === "element" && tree.children.map((child) => [child.type, "value" in child ? child.value : ""])).toEqual([
      ["element", ""],
      ["element", ""],
      ["comment", "n"],
      ["cdata", "d"],
      ["processing-instruction", "go"],
    ]);
  });

  it("leaves out what lies deeper than 80 and abandons past 5000 nodes", () => {
    const deep = "<e>".repeat(83) + "</e>".repeat(83);
    const tree = buildXmlTree(deep, parse);
    expect(tree && paths(tree)).toHaveLength(81);
    expect(buildXmlTree(`<r>${"<i/>".repeat(4999)}</r>`, parse)).not.toBeNull();
    expect(buildXmlTree(`<r>${"<i/>".repeat(5000)}</r>`, parse)).toBeNull();
    expect(buildXmlTree("<a><b></a>", parse)).toBeNull();
  });
});
