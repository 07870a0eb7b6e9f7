// Debian's Chromium through playwright-core.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

import { repoRoot } from "./program.mjs";

export const screenshotDir = path.join(repoRoot, "tests", "e2e", "screenshots");

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export function screenshotPath(name) {
  mkdirSync(screenshotDir, { recursive: true });
  return path.join(screenshotDir, name);
}
