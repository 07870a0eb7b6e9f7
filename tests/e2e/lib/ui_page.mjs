// The page in Chromium against the headless program: opening it, the traffic
// that fills its list, and where its screenshots go.
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/** Outside the repository, so screenshots never end up in a commit. */
export const uiScreenshotDir = process.env.DROVANE_SCREENSHOT_DIR ?? path.join(os.tmpdir(), "drovane-ui-screenshots");

export const VIEWPORTS = {
  wide: { width: 1100, height: 720 },
  narrow: { width: 760, height: 520 },
};

export async function uiScreenshot(page, name) {
  mkdirSync(uiScreenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(uiScreenshotDir, `${name}.png`) });
}

/**
 * A page opened through the program's token link (which sets the cookie and
 * redirects to /), once the shell has drawn its frame. The context may read
 * and write the clipboard.
 */
export async function openApp(browser, program, { viewport = VIEWPORTS.wide } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: program.base });
  const page = await context.newPage();
  const invoked = [];
  page.on("request", (outgoing) => {
    const match = /\/api\/invoke\/([^?]+)$/.exec(new URL(outgoing.url()).pathname);
    if (match) invoked.push(decodeURIComponent(match[1]));
  });
  await page.goto(`${program.base}/?token=${program.token}`);
  await page.locator(".top-bar h1").waitFor();
  return { context, page, invoked };
}

/** Shows a view through the sidebar button carrying its label. */
export async function navigate(page, label) {
  await page.locator(".sidebar").getByRole("button", { name: label, exact: true }).click();
  await page.locator(".top-bar h1", { hasText: label }).waitFor();
}

export function statusBar(page) {
  return page.locator(".status-bar");
}

/**
 * A loopback origin with a few kinds of answers, so filters have something
 * to tell apart:
 *   GET  /api/...      200 application/json, a small nested document
 *   POST /api/...      201 application/json, echoing the JSON it was sent
 *   GET  /page.html    200 text/html
 *   anything else      404 application/json
 */
export async function startTestOrigin() {
  const server = http.createServer((incoming, response) => {
    const chunks = [];
    incoming.on("data", (chunk) => chunks.push(chunk));
    incoming.on("end", () => {
      const url = new URL(incoming.url, "http://origin");
      if (url.pathname.startsWith("/api/") && incoming.method === "POST") {
        response.writeHead(201, { "Content-Type": "application/json; charset=utf-8" });
        response.end(Buffer.concat(chunks));
      } else if (url.pathname.startsWith("/api/")) {
        response.writeHead(200, { "Content-Type": "application/json; charset=utf-8" });
        response.end(JSON.stringify(sampleDocument(url.pathname)));
      } else if (url.pathname === "/page.html") {
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        response.end("<!doctype html><title>page</title><p>hello</p>");
      } else {
        response.writeHead(404, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ error: "not found", path: url.pathname }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.keepAliveTimeout = 1000;
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

/** What GET /api/... answers with. */
export function sampleDocument(pathname) {
  return { path: pathname, user: { name: "Ada", roles: ["admin", "dev"] }, count: 3, active: true, note: null };
}

/** One request through the capture proxy with curl; resolves with its body. */
export async function curlThroughProxy(proxyPort, url, { method = "GET", json } = {}) {
  const args = ["-sS", "--max-time", "10", "-x", `http://127.0.0.1:${proxyPort}`, "-X", method];
  if (json !== undefined) args.push("-H", "Content-Type: application/json", "--data-binary", JSON.stringify(json));
  const { stdout } = await run("curl", [...args, url]);
  return stdout;
}
