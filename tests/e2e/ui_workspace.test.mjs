// The capture workspace in Chromium against the headless program, fed by real
// requests from curl through its proxy to a loopback origin.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { launchChromium } from "./lib/browser.mjs";
import { makeSandbox, startHeadless, loopbackCaptureSettings } from "./lib/program.mjs";
import { serveUiDist } from "./lib/ui-dist.mjs";
import {
  VIEWPORTS,
  curlThroughProxy,
  navigate,
  openApp,
  sampleDocument,
  startTestOrigin,
  statusBar,
  uiScreenshot,
} from "./lib/ui_page.mjs";

const EMPTY_LIST = "没有匹配的请求，尝试调整关键词或过滤条件。";
const NO_DETAIL = "选择一条请求查看详情。";
const ORDER = { sku: "A-100", quantity: 2, gift: false };

let sandbox;
let program;
let origin;
let browser;
let page;
let proxyPort;

before(async () => {
  sandbox = makeSandbox();
  program = await startHeadless(sandbox);
  origin = await startTestOrigin();
  proxyPort = (await loopbackCaptureSettings(program, { autoEnableSystemProxy: false })).port;
  browser = await launchChromium();
  ({ page } = await openApp(browser, program));
});

after(async () => {
  await browser?.close();
  await origin?.close();
  await program?.stop();
  sandbox?.remove();
});

const rows = () => page.locator("tr.session-row");
const search = () => page.getByRole("searchbox", { name: "搜索请求" });
const filterSelect = (name) => page.getByRole("combobox", { name, exact: true });

/** Waits until the listed rows' paths are exactly these, top to bottom. */
async function waitForPaths(expected) {
  try {
    await page.waitForFunction(
      (want) =>
        JSON.stringify([...document.querySelectorAll("tr.session-row .cell-path")].map((cell) => cell.textContent)) ===
        JSON.stringify(want),
      expected,
      { timeout: 10000 },
    );
  } catch (error) {
    const shown = await page.locator("tr.session-row .cell-path").allTextContents();
    assert.deepEqual(shown, expected, `rows never became ${JSON.stringify(expected)}`);
    throw error;
  }
}

async function setFilter({ query = "", method = "", statusGroup = "", scheme = "", type = "" }) {
  await search().fill(query);
  await filterSelect("Method 过滤").selectOption(method);
  await filterSelect("状态过滤").selectOption(statusGroup);
  await filterSelect("协议过滤").selectOption(scheme);
  await filterSelect("Type 过滤").selectOption(type);
}

function rowFor(pathText) {
  return rows().filter({ has: page.locator(".cell-path", { hasText: pathText }) });
}

test("a capture started from the toolbar lists requests live, newest first", async () => {
  await navigate(page, "抓包");
  await page.locator(".run-text", { hasText: "未运行" }).waitFor();
  await page.getByText(EMPTY_LIST).waitFor();

  await page.locator(".workspace-toolbar").getByRole("button", { name: "启动" }).click();
  await page.locator(".run-text", { hasText: "运行中" }).waitFor();
  await statusBar(page).getByText("代理：运行中").waitFor();
  await page.locator(".workspace-toolbar code", { hasText: `127.0.0.1:${proxyPort}` }).waitFor();

  const answer = await curlThroughProxy(proxyPort, `${origin.url}/api/users?page=1`);
  assert.deepEqual(JSON.parse(answer), sampleDocument("/api/users"));
  await waitForPaths(["/api/users?page=1"]);

  await curlThroughProxy(proxyPort, `${origin.url}/api/orders`, { method: "POST", json: ORDER });
  await curlThroughProxy(proxyPort, `${origin.url}/page.html`);
  await curlThroughProxy(proxyPort, `${origin.url}/missing`);
  await waitForPaths(["/missing", "/page.html", "/api/orders", "/api/users?page=1"]);
  await page.locator(".capture-count", { hasText: "已捕获 4 条" }).waitFor();
  await statusBar(page).getByText("已捕获 4 条").waitFor();

  const cells = async (pathText) =>
    rowFor(pathText).locator("td").evaluateAll((tds) => tds.map((td) => td.textContent));
  const [method, status, host, , type, time, duration, size] = await cells("/api/orders");
  assert.deepEqual([method, status, host, type], ["POST", "201", new URL(origin.url).host, "json"]);
  assert.match(time, /^\d{2}:\d{2}:\d{2}$/);
  assert.match(duration, /^\d+ms$/);
  assert.equal(size, `${JSON.stringify(ORDER).length} B`);
  assert.equal((await cells("/page.html"))[4], "html");
  assert.match(await rowFor("/missing").getAttribute("class"), /\berror-row\b/);
  assert.doesNotMatch(await rowFor("/page.html").getAttribute("class"), /\b(error|warning)-row\b/);
});

test("search and filters narrow the list to what matches", async () => {
  const cases = [
    { filter: { query: "orders" }, paths: ["/api/orders"] },
    { filter: { query: "API" }, paths: ["/api/orders", "/api/users?page=1"] },
    { filter: { query: "text/html" }, paths: ["/page.html"] },
    { filter: { query: "404" }, paths: ["/missing"] },
    { filter: { method: "POST" }, paths: ["/api/orders"] },
    { filter: { statusGroup: "2" }, paths: ["/page.html", "/api/orders", "/api/users?page=1"] },
    { filter: { statusGroup: "4" }, paths: ["/missing"] },
    { filter: { type: "html" }, paths: ["/page.html"] },
    { filter: { type: "json", method: "GET" }, paths: ["/missing", "/api/users?page=1"] },
    { filter: { scheme: "HTTP", query: "api" }, paths: ["/api/orders", "/api/users?page=1"] },
    { filter: { scheme: "HTTPS" }, paths: [] },
  ];
  for (const { filter, paths } of cases) {
    await setFilter(filter);
    await waitForPaths(paths);
  }
  await page.getByText(EMPTY_LIST).waitFor();
  // The count is of everything captured, not of the rows listed.
  await page.locator(".capture-count", { hasText: "已捕获 4 条" }).waitFor();

  await setFilter({});
  await waitForPaths(["/missing", "/page.html", "/api/orders", "/api/users?page=1"]);
});

test("a selected row shows its detail, its formatted JSON and its tree", async () => {
  await rowFor("/api/users").click();
  const pane = page.locator(".detail-pane");
  await pane.locator(".detail-url", { hasText: `${origin.url}/api/users?page=1` }).waitFor();
  assert.deepEqual(await pane.locator(".detail-badges .badge").allTextContents(), ["GET", "200"]);
  await pane.getByText("Content-Type", { exact: true }).waitFor();
  await pane.getByText("application/json; charset=utf-8", { exact: true }).waitFor();

  await pane.getByRole("tab", { name: "Response" }).click();
  const formatted = pane.getByRole("button", { name: "格式化" });
  assert.equal(await formatted.getAttribute("title"), "查看格式化内容");
  await formatted.click();
  const tree = pane.getByRole("tree", { name: "JSON Body 结构视图" });
  await tree.waitFor();

  // Row by row, the tree is the two-space formatted document.
  const document = sampleDocument("/api/users");
  const lines = JSON.stringify(document, null, 2).split("\n");
  const expected = lines.map((line) => [line.length - line.trimStart().length, line.trim()]);
  const shown = await tree.locator(".tree-row").evaluateAll((items) =>
    items.map((item) => [(Number(item.getAttribute("aria-level")) - 1) * 2, item.querySelector(".tree-content").textContent]),
  );
  assert.deepEqual(shown, expected);

  await tree.getByRole("button", { name: "折叠 JSON 节点 $.user", exact: true }).click();
  await tree.getByText('"user": {…} 2 keys,').waitFor();
  await tree.getByRole("button", { name: "展开 JSON 节点 $.user", exact: true }).click();
  await tree.getByText('"roles": [').waitFor();

  await pane.getByRole("button", { name: "复制当前 Body 内容" }).click();
  await pane.getByText("已复制").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), JSON.stringify(document, null, 2));

  // The tab belongs to the pane: another row opens on Response too, in a fresh raw view.
  await rowFor("/api/orders").click();
  await pane.locator(".detail-url", { hasText: "/api/orders" }).waitFor();
  await pane.getByRole("tab", { name: "Request" }).click();
  assert.equal(await pane.locator("pre.body-text").textContent(), JSON.stringify(ORDER));
  await pane.getByRole("button", { name: "格式化" }).click();
  await pane.getByRole("tree", { name: "JSON Body 结构视图" }).getByText('"gift": false').waitFor();

  for (const [name, viewport] of Object.entries(VIEWPORTS)) {
    await page.setViewportSize(viewport);
    await uiScreenshot(page, `workspace-detail-${name}`);
  }
  await page.setViewportSize(VIEWPORTS.wide);
});

test("the workspace keeps its state across views and its layout across reloads", async () => {
  await setFilter({ query: "api", statusGroup: "2" });
  await waitForPaths(["/api/orders", "/api/users?page=1"]);
  await rowFor("/api/orders").click();
  await page.locator(".detail-pane").getByRole("tab", { name: "Response" }).click();

  const divider = page.getByRole("separator", { name: "调整列表和详情宽度" });
  const area = await page.locator(".split-area").boundingBox();
  const handle = await divider.boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width * 0.5, handle.y + 40, { steps: 4 });
  await page.mouse.up();
  assert.equal(await divider.getAttribute("aria-valuenow"), "50");
  await page.getByRole("separator", { name: "调整 Path 列宽" }).press("ArrowRight");
  await page.getByRole("separator", { name: "调整 Path 列宽" }).press("ArrowRight");
  const pathColumnWidth = () => page.locator(".session-table col").nth(3).evaluate((col) => col.style.width);
  assert.equal(await pathColumnWidth(), "360px");

  // Captured while another view is shown, still listed on return.
  await navigate(page, "首页");
  await curlThroughProxy(proxyPort, `${origin.url}/api/late`);
  await navigate(page, "设置");
  await navigate(page, "移动端配置");
  await navigate(page, "抓包");

  assert.equal(await search().inputValue(), "api");
  assert.equal(await filterSelect("状态过滤").inputValue(), "2");
  await waitForPaths(["/api/late", "/api/orders", "/api/users?page=1"]);
  assert.equal(await rowFor("/api/orders").getAttribute("aria-selected"), "true");
  assert.equal(await page.getByRole("tab", { name: "Response" }).getAttribute("aria-selected"), "true");
  await page.locator(".detail-url", { hasText: "/api/orders" }).waitFor();
  assert.equal(await divider.getAttribute("aria-valuenow"), "50");
  assert.equal(await pathColumnWidth(), "360px");

  await page.reload();
  await navigate(page, "抓包");
  await waitForPaths(["/api/late", "/missing", "/page.html", "/api/orders", "/api/users?page=1"]);
  assert.equal(await search().inputValue(), "");
  assert.equal(await divider.getAttribute("aria-valuenow"), "50");
  assert.equal(await pathColumnWidth(), "360px");
});

test("export downloads the listed sessions; clear empties list and detail", async () => {
  await setFilter({ query: "api" });
  await waitForPaths(["/api/late", "/api/orders", "/api/users?page=1"]);
  const listedIds = await rows().evaluateAll((items) => items.map((item) => item.dataset.sessionId));

  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("button", { name: "导出", exact: true }).click(),
  ]);
  const name = download.suggestedFilename();
  assert.match(name, /^drovane-sessions-[0-9-]+\.json$/);
  const saved = path.join(sandbox.dir, name);
  await download.saveAs(saved);
  const exported = JSON.parse(readFileSync(saved, "utf8"));
  assert.deepEqual(
    exported.sessions.map((session) => session.id),
    listedIds,
  );
  const order = exported.sessions.find((session) => session.path === "/api/orders");
  assert.equal(order.requestBody, JSON.stringify(ORDER));
  await page.locator(".workspace-notice", { hasText: `已导出到 ${name}` }).waitFor();

  await rowFor("/api/orders").click();
  await page.locator(".detail-url", { hasText: "/api/orders" }).waitFor();
  await page.getByRole("button", { name: "清空", exact: true }).click();
  await page.getByText(EMPTY_LIST).waitFor();
  assert.equal(await rows().count(), 0);
  await page.getByText(NO_DETAIL).waitFor();
  await page.locator(".capture-count", { hasText: "已捕获 0 条" }).waitFor();
  assert.deepEqual(await program.call("list_sessions", { filter: { query: "", method: "", statusGroup: "", scheme: "", type: "" } }), []);

  // The list fills again from live traffic after a clear.
  await curlThroughProxy(proxyPort, `${origin.url}/api/after-clear`);
  await waitForPaths(["/api/after-clear"]);
});

test("in preview mode the workspace lists the three sample sessions newest first", async (t) => {
  const site = await serveUiDist();
  const context = await browser.newContext({ viewport: VIEWPORTS.wide });
  t.after(async () => {
    await context.close();
    await site.close();
  });
  const preview = await context.newPage();
  await preview.goto(site.url);
  await preview.locator(".sidebar").getByRole("button", { name: "抓包" }).click();
  await preview.locator("tr.session-row").nth(2).waitFor();
  const listed = await preview
    .locator("tr.session-row")
    .evaluateAll((items) => items.map((item) => [item.dataset.sessionId, item.querySelector(".cell-time").textContent]));
  assert.deepEqual(listed, [
    ["3", "10:24:25"],
    ["2", "10:24:18"],
    ["1", "10:24:12"],
  ]);
  // The newest is selected: the undecrypted one, with its notice.
  assert.equal(await preview.locator("tr.session-row").first().getAttribute("aria-selected"), "true");
  await preview.getByText("该请求未解密，可能是 CA 未信任或目标 App 使用证书固定。").waitFor();
  await uiScreenshot(preview, "preview-workspace-wide");
});
