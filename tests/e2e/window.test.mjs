// The window under Xvfb: the start-up trace, the page talking through the
// native bridge, the window's title and size, a screenshot, an orderly exit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";

import { makeSandbox, programPath, LineWatcher } from "./lib/program.mjs";
import { screenshotPath } from "./lib/browser.mjs";

const run = promisify(execFile);

const BACK_END_LABELS = ["builder start", "setup start", "main built visible"];
const PAGE_LABELS = ["main start", "main render called", "App effect start"];

test("the window opens with the page and exits in order", { timeout: 120000 }, async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.remove());
  // The shell reports its display and pid, then becomes the program.
  const child = spawn(
    "xvfb-run",
    [
      "-a",
      "-s",
      "-screen 0 1400x900x24",
      "sh",
      "-c",
      'echo "DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY PID=$$"; exec "$0"',
      programPath,
    ],
    { env: { ...sandbox.env, NO_AT_BRIDGE: "1" }, stdio: ["ignore", "pipe", "pipe"] },
  );
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const stdout = new LineWatcher(child.stdout);
  const stderr = new LineWatcher(child.stderr);
  t.after(() => child.kill("SIGKILL"));

  const [, display, xauthority, pid] = /^DISPLAY=(\S+) XAUTHORITY=(\S*) PID=(\d+)$/.exec(
    await stdout.waitFor(/^DISPLAY=/),
  );
  const xenv = { ...process.env, DISPLAY: display, XAUTHORITY: xauthority };

  try {
    await stdout.waitFor(new RegExp(` ${PAGE_LABELS.at(-1)}$`), 60000);
  } catch (error) {
    error.message += `\nstderr:\n${stderr.lines.join("\n")}`;
    throw error;
  }
  const labels = stdout.lines
    .filter((line) => /^\[drovane-startup\] \d+ /.test(line))
    .map((line) => line.replace(/^\[drovane-startup\] \d+ /, ""));
  assert.deepEqual(labels.slice(0, 3), BACK_END_LABELS);
  assert.deepEqual(labels.slice(3).filter((label) => PAGE_LABELS.includes(label)), PAGE_LABELS);

  const { stdout: tree } = await run("xwininfo", ["-root", "-tree"], { env: xenv });
  const windowLine = tree.split("\n").find((line) => line.includes('"Drovane Capture"'));
  assert.ok(windowLine, `no window titled "Drovane Capture" in:\n${tree}`);
  assert.match(windowLine, /\b1100x720\+/);

  // The page paints a little after its scripts ran: take pictures until the
  // window is no longer a blank sheet.
  const shot = screenshotPath("window.png");
  const [, width, height, left, top] = /(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(windowLine);
  let spread = 0;
  for (let attempt = 0; attempt < 30 && spread === 0; attempt += 1) {
    await run("import", ["-window", "root", "-crop", `${width}x${height}+${left}+${top}`, shot], { env: xenv });
    const { stdout: deviation } = await run("identify", ["-format", "%[fx:standard_deviation]", shot]);
    spread = Number(deviation);
    if (spread === 0) await new Promise((resolve) => setTimeout(resolve, 500));
  }
  assert.ok(spread > 0, "the window shows nothing but a blank page");

  process.kill(Number(pid), "SIGTERM");
  assert.deepEqual(await exited, { code: 0, signal: null });
});
