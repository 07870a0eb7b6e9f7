// The built UI (ui/dist) served by a small static server: the page with no bridge at all.
import { existsSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";

import { repoRoot } from "./program.mjs";

export const uiDist = process.env.DROVANE_UI_DIST ?? path.join(repoRoot, "ui", "dist");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

export async function serveUiDist() {
  if (!existsSync(path.join(uiDist, "index.html"))) {
    throw new Error(`${uiDist}/index.html is missing: build the UI first (make build)`);
  }
  const server = http.createServer((incoming, response) => {
    const pathname = decodeURIComponent(new URL(incoming.url, "http://x").pathname);
    const file = path.join(uiDist, pathname === "/" ? "index.html" : pathname);
    if (!file.startsWith(uiDist + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
