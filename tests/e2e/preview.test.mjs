// The page opened from a plain static server: no bridge, every call answered
// with its sample data, and nothing requested beyond the page's own files.
import { test } from "node:test";
import assert from "node:assert/strict";

import { launchChromium, screenshotPath } from "./lib/browser.mjs";
import { serveUiDist } from "./lib/ui-dist.mjs";

test("preview mode shows the sample status and reaches nothing", async (t) => {
  const site = await serveUiDist();
  const browser = await launchChromium();
  t.after(async () => {
    await browser.close();
    await site.close();
  });
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const requested = [];
  page.on("request", (outgoing) => requested.push(outgoing.url()));

  await page.goto(site.url);
  const statusBar = page.getByRole("contentinfo");
  await statusBar.getByText("已捕获 3 条", { exact: true }).waitFor();
  const status = await statusBar.textContent();
  for (const item of ["代理：未运行", "系统代理：未开启", "CA：未信任", "端口 8899"]) {
    assert.ok(status.includes(item), `status bar "${status}" lacks "${item}"`);
  }
  assert.equal(await page.title(), "Drovane Capture");
  await page.screenshot({ path: screenshotPath("preview.png") });

  const foreign = requested.filter((url) => !url.startsWith(site.url) && !url.startsWith("data:"));
  assert.deepEqual(foreign, []);
});
