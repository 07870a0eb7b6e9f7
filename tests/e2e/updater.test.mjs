// The updater over the HTTP bridge, in the About section and in the window, against a
// loopback HTTPS update server whose CA the program trusts through
// DROVANE_EXTRA_CA_FILE. Packages are signed here with minisign; the
// program's compiled-in key is not ours, so every install must be refused
// with the program file left as it was.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { promisify } from "node:util";

// The program runs from a copy, so that a faulty install could only ever replace the copy.
const built = process.env.DROVANE_PROGRAM ?? path.resolve(import.meta.dirname, "../../build/drovane-capture");
const programDir = mkdtempSync(path.join(os.tmpdir(), "drovane-updater-program-"));
const programCopy = path.join(programDir, "drovane-capture");
copyFileSync(built, programCopy);
process.env.DROVANE_PROGRAM = programCopy;
const { makeSandbox, startHeadless, loopbackCaptureSettings, request, LineWatcher } = await import("./lib/program.mjs");
const { launchChromium } = await import("./lib/browser.mjs");
const { navigate, openApp, uiScreenshot } = await import("./lib/ui_page.mjs");

const PLATFORM = `linux-${os.arch() === "arm64" ? "aarch64" : "x86_64"}`;
const CURRENT = "0.1.0";
const NOTES = "修复了若干问题\nFaster capture start.";
const ORIGINAL_WEB_PROXY = "Yes corp-proxy.example 3128";
const programBytes = readFileSync(programCopy);

// ---- keys, certificates and the update server -------------------------------

const keysDir = mkdtempSync(path.join(os.tmpdir(), "drovane-updater-keys-"));
const file = (name) => path.join(keysDir, name);

function openssl(...args) {
  execFileSync("openssl", args, { stdio: "pipe" });
}

function makeCertificates() {
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=Drovane Test Update CA", "-keyout", file("ca.key"), "-out", file("ca.pem"));
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
    "-keyout", file("server.key"), "-out", file("server.csr"));
  writeFileSync(file("server.ext"), "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  openssl("x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", file("server.ext"), "-out", file("server.pem"));
}

/** A package signed with a key of our own: base64 of the whole .minisig, as the manifest carries it. */
function signWithOurKey(bytes) {
  execFileSync("minisign", ["-G", "-W", "-f", "-p", file("test.pub"), "-s", file("test.key")], { stdio: "pipe" });
  writeFileSync(file("package"), bytes);
  execFileSync("minisign", ["-S", "-s", file("test.key"), "-m", file("package"), "-x", file("package.minisig"),
    "-t", "drovane-capture 0.2.0 test"], { stdio: "pipe" });
  return readFileSync(file("package.minisig")).toString("base64");
}

/** Serves /latest.json (set per test) and /package (sent in a few slow chunks). */
async function startUpdateServer() {
  const state = { manifest: null, hits: [] };
  const server = https.createServer(
    { key: readFileSync(file("server.key")), cert: readFileSync(file("server.pem")) },
    async (incoming, response) => {
      state.hits.push(incoming.url);
      if (incoming.url === "/latest.json" && state.manifest !== null) {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(typeof state.manifest === "string" ? state.manifest : JSON.stringify(state.manifest));
      } else if (incoming.url === "/package") {
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": packageBytes.length });
        const step = Math.ceil(packageBytes.length / 4);
        for (let start = 0; start < packageBytes.length; start += step) {
          response.write(packageBytes.subarray(start, start + step));
          await delay(150);
        }
        response.end();
      } else {
        response.writeHead(404);
        response.end("not found");
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    state,
    endpoint: `${base}/latest.json`,
    packageUrl: `${base}/package`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Big enough to arrive as several progress steps.
const packageBytes = Buffer.alloc(256 * 1024, "#!/bin/sh\necho new\n");
let updates;
let signature;

function manifest(version, overrides = {}) {
  return {
    version,
    notes: NOTES,
    pub_date: "2025-03-01T10:00:00Z",
    platforms: { [PLATFORM]: { url: updates.packageUrl, signature } },
    ...overrides,
  };
}

function updaterEnv(endpoint = updates.endpoint) {
  return { DROVANE_UPDATE_ENDPOINT: endpoint, DROVANE_EXTRA_CA_FILE: file("ca.pem") };
}

before(async () => {
  makeCertificates();
  signature = signWithOurKey(packageBytes);
  updates = await startUpdateServer();
});

after(async () => {
  await updates?.close();
  rmSync(keysDir, { recursive: true, force: true });
  rmSync(programDir, { recursive: true, force: true });
});

// ---- helpers ----------------------------------------------------------------

/** POST /api/update/install: resolves with the status, content type and every event of the stream. */
function installStream(program) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(
      new URL("/api/update/install", program.base),
      { method: "POST", headers: program.auth, agent: false },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          const events = text
            .split("\n\n")
            .filter((block) => block.startsWith("event: "))
            .map((block) => {
              const [nameLine, dataLine] = block.split("\n");
              return { name: nameLine.slice(7), data: JSON.parse(dataLine.slice(6)) };
            });
          resolve({ status: response.statusCode, contentType: response.headers["content-type"], events });
        });
      },
    );
    outgoing.on("error", reject);
    outgoing.end();
  });
}

/** Resolves once `condition()` holds; fails after `timeoutMs`. */
async function until(condition, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition}`);
    await delay(50);
  }
}

/** Whether the event stream has seen the end of a download. */
function finished(hub) {
  return hub.events.some((event) => event.name === "updater://progress" && event.payload.event === "Finished");
}

function assertProgramUntouched() {
  assert.deepEqual(readdirSync(programDir), ["drovane-capture"], "no temporary file left beside the program");
  assert.ok(readFileSync(programCopy).equals(programBytes), "the program file is unchanged");
}

async function startProgram(t, env = updaterEnv()) {
  const sandbox = makeSandbox();
  const program = await startHeadless(sandbox, { env });
  t.after(async () => {
    await program.stop();
    sandbox.remove();
  });
  return { sandbox, program };
}

// ---- over the HTTP bridge ----------------------------------------------------

describe("over the HTTP bridge", () => {
  let sandbox;
  let program;

  before(async () => {
    sandbox = makeSandbox();
    program = await startHeadless(sandbox, { env: updaterEnv() });
  });

  after(async () => {
    await program?.stop();
    sandbox?.remove();
  });

  const checks = [
    ["an equal version is no update", () => manifest(CURRENT), 200, null],
    ["an older version is no update (never a downgrade)", () => manifest("0.0.9"), 200, null],
    [
      "a newer version is an update with its notes and date",
      () => manifest("0.2.0"),
      200,
      { version: "0.2.0", currentVersion: CURRENT, date: "2025-03-01T10:00:00Z", body: NOTES },
    ],
    ["a pre-release of ours is older than ours", () => manifest("0.1.0-rc.1"), 200, null],
    ["a manifest that is not JSON is an error", () => "{ not json", 400, /^invalid update manifest: /],
    ["a newer manifest without our platform is an error", () => manifest("0.2.0", { platforms: {} }), 400,
      `update manifest has no download for ${PLATFORM}`],
    ["a missing manifest is an error", () => null, 400, /^update server answered 404 for https:\/\/127\.0\.0\.1:/],
  ];
  for (const [name, served, status, expected] of checks) {
    test(`check: ${name}, alike on both routes`, async () => {
      updates.state.manifest = served();
      const direct = await request(program.base, { method: "POST", path: "/api/update/check", headers: program.auth });
      const invoked = await program.invoke("shell:update_check");
      for (const reply of [{ status: direct.status, value: JSON.parse(direct.body) }, invoked]) {
        assert.equal(reply.status, status);
        if (expected instanceof RegExp) assert.match(reply.value, expected);
        else assert.deepEqual(reply.value, expected);
      }
    });
  }

  test("the update routes take POST only", async () => {
    for (const route of ["/api/update/check", "/api/update/install", "/api/update/relaunch"]) {
      const reply = await request(program.base, { path: route, headers: program.auth });
      assert.deepEqual([reply.status, JSON.parse(reply.body)], [405, "use POST"], route);
    }
    const unauthorised = await request(program.base, { method: "POST", path: "/api/update/relaunch" });
    assert.equal(unauthorised.status, 401);
    assert.equal(program.child.exitCode, null);
  });

  test("install streams the download's progress, then refuses a package signed by another key", async () => {
    updates.state.manifest = manifest("0.2.0");
    const hub = program.events();
    await hub.ready;
    const streamed = await installStream(program);
    await until(() => finished(hub));
    hub.close();

    assert.equal(streamed.status, 200);
    assert.equal(streamed.contentType, "text/event-stream");
    const progress = streamed.events.filter((event) => event.name === "progress").map((event) => event.data);
    assert.deepEqual(progress[0], { event: "Started", contentLength: packageBytes.length });
    assert.deepEqual(progress.at(-1), { event: "Finished" });
    const steps = progress.filter((event) => event.event === "Progress");
    assert.ok(steps.length >= 2, "several progress steps");
    assert.equal(steps.reduce((sum, event) => sum + event.chunkLength, 0), packageBytes.length);
    const last = streamed.events.at(-1);
    assert.equal(last.name, "error");
    assert.match(last.data, /^update package is signed by another key \(key id [0-9A-F]+, expected [0-9A-F]+\)$/);
    // The event stream of the page got the same steps.
    const hubProgress = hub.events.filter((event) => event.name === "updater://progress").map((event) => event.payload);
    assert.deepEqual(hubProgress, progress);
    assertProgramUntouched();
  });

  const refusals = [
    ["an unsigned package, before downloading it", () => manifest("0.2.0", {
      platforms: { [PLATFORM]: { url: updates.packageUrl, signature: "" } },
    }), "update package is not signed"],
    ["a package address over plain HTTP", () => manifest("0.2.0", {
      platforms: { [PLATFORM]: { url: updates.packageUrl.replace("https:", "http:"), signature } },
    }), /^update address must use HTTPS: http:\/\//],
    ["no newer version", () => manifest(CURRENT), "no update available"],
  ];
  for (const [name, served, expected] of refusals) {
    test(`install refuses ${name}, on both routes, with nothing replaced`, async () => {
      updates.state.manifest = served();
      updates.state.hits = [];
      const streamed = await installStream(program);
      assert.equal(streamed.events.length, 1);
      assert.equal(streamed.events[0].name, "error");
      const invoked = await program.invoke("shell:update_install");
      assert.equal(invoked.status, 400);
      for (const text of [streamed.events[0].data, invoked.value]) {
        if (expected instanceof RegExp) assert.match(text, expected);
        else assert.equal(text, expected);
      }
      assert.ok(!updates.state.hits.includes("/package"), "the package was not fetched");
      assertProgramUntouched();
    });
  }

  test("install through invoke answers with the refusal and sends progress to the event stream", async () => {
    updates.state.manifest = manifest("0.2.0");
    const hub = program.events();
    await hub.ready;
    const invoked = await program.invoke("shell:update_install");
    assert.equal(invoked.status, 400);
    assert.match(invoked.value, /^update package is signed by another key /);
    await until(() => finished(hub));
    hub.close();
    const progress = hub.events.filter((event) => event.name === "updater://progress").map((event) => event.payload);
    assert.deepEqual(progress[0], { event: "Started", contentLength: packageBytes.length });
    assert.ok(progress.filter((event) => event.event === "Progress").length >= 2);
    assertProgramUntouched();
  });
});

test("a manifest address over plain HTTP is refused", async (t) => {
  const { program } = await startProgram(t, updaterEnv(updates.endpoint.replace("https:", "http:")));
  const reply = await program.invoke("shell:update_check");
  assert.deepEqual(reply, { status: 400, value: `update address must use HTTPS: ${updates.endpoint.replace("https:", "http:")}` });
});

test("relaunch answers, cleans up like an exit, then runs the program again with its arguments", async (t) => {
  const { sandbox, program } = await startProgram(t);
  await loopbackCaptureSettings(program);
  const started = await program.call("start_capture");
  assert.equal(started.proxyStatus, "enabled");
  assert.notEqual(sandbox.proxies()["web Wi-Fi"], ORIGINAL_WEB_PROXY);
  const pid = program.child.pid;

  const answered = await request(program.base, { method: "POST", path: "/api/update/relaunch", headers: program.auth });
  assert.deepEqual([answered.status, JSON.parse(answered.body)], [200, null]);

  // The same process (exec keeps the pid and the output pipe) serves again, started as before.
  const uiLines = /^Drovane Capture UI: (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)$/;
  await until(() => program.stdout.lines.filter((line) => uiLines.test(line)).length === 2);
  const again = program.stdout.lines.filter((line) => uiLines.test(line))[1];
  assert.equal(program.child.exitCode, null);
  assert.equal(program.child.pid, pid);
  assert.equal(program.stdout.lines.filter((line) => line.endsWith(" builder start")).length, 2);
  // The exit clean-up ran before: the system proxy is back and the marker gone.
  assert.equal(sandbox.proxies()["web Wi-Fi"], ORIGINAL_WEB_PROXY);
  assert.equal(sandbox.markerExists(), false);

  const [, base, token] = uiLines.exec(again);
  const status = await request(base, {
    method: "POST",
    path: "/api/invoke/get_app_status",
    headers: { Authorization: `Bearer ${token}` },
  });
  assert.equal(status.status, 200);
  assert.equal(JSON.parse(status.body).captureStatus, "stopped");
});

// ---- in Chromium ---------------------------------------------------------------

test("the About section: a check finds the update with its notes, the install is refused, then up to date", async (t) => {
  updates.state.manifest = manifest("0.2.0");
  const { program } = await startProgram(t);
  const browser = await launchChromium();
  t.after(() => browser.close());
  const { page } = await openApp(browser, program);

  await navigate(page, "设置");
  await page.locator("nav[aria-label='设置分区']").getByRole("button", { name: "关于与更新" }).click();
  await page.getByRole("button", { name: "检查更新" }).click();
  await page.getByText("发现新版本 v0.2.0").waitFor();
  assert.equal(await page.locator("pre").innerText(), NOTES);
  await uiScreenshot(page, "updater-available");

  await page.getByRole("button", { name: "下载并安装" }).click();
  const bar = page.getByRole("progressbar", { name: "更新下载进度" });
  await bar.waitFor();
  await page.getByText(/^安装更新失败：update package is signed by another key /).waitFor();
  assert.equal(await bar.count(), 0);
  await uiScreenshot(page, "updater-refused");

  updates.state.manifest = manifest(CURRENT);
  await page.getByRole("button", { name: "检查更新" }).click();
  await page.getByText("当前已是最新版本").waitFor();
  assert.equal(await page.getByText(/^发现新版本/).count(), 0);
  assertProgramUntouched();
});

// ---- in the window ---------------------------------------------------------------

const run = promisify(execFile);

/** How many pixels of the update dot's red a PNG region holds. */
async function redPixels(shot) {
  const { stdout } = await run("convert", [shot, "rgb:-"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  let count = 0;
  for (let i = 0; i + 2 < stdout.length; i += 3) {
    if (stdout[i] > 200 && stdout[i + 1] < 110 && stdout[i + 2] < 110) count += 1;
  }
  return count;
}

test("in the window, the page's start-up check goes through the native bridge and marks the settings button",
  { timeout: 120000 }, async (t) => {
    updates.state.manifest = manifest("0.2.0");
    updates.state.hits = [];
    const sandbox = makeSandbox();
    t.after(() => sandbox.remove());
    const child = spawn(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", "sh", "-c",
        'echo "DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY PID=$$"; exec "$0"', programCopy],
      { env: { ...sandbox.env, ...updaterEnv(), NO_AT_BRIDGE: "1" }, stdio: ["ignore", "pipe", "pipe"] },
    );
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    const stdout = new LineWatcher(child.stdout);
    t.after(() => child.kill("SIGKILL"));
    const [, display, xauthority, pid] = /^DISPLAY=(\S+) XAUTHORITY=(\S*) PID=(\d+)$/.exec(
      await stdout.waitFor(/^DISPLAY=/),
    );
    const xenv = { ...process.env, DISPLAY: display, XAUTHORITY: xauthority };

    await until(() => updates.state.hits.includes("/latest.json"), 60000);
    // The answer reaches the page: the settings button gets its update dot.
    const { stdout: tree } = await run("xwininfo", ["-root", "-tree"], { env: xenv });
    const windowLine = tree.split("\n").find((line) => line.includes('"Drovane Capture"'));
    const [, , height, left, top] = /(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(windowLine);
    const shot = path.join(sandbox.dir, "sidebar.png");
    let red = 0;
    for (let attempt = 0; attempt < 40 && red === 0; attempt += 1) {
      await run("import", ["-window", "root", "-crop", `58x${height}+${left}+${top}`, shot], { env: xenv });
      red = await redPixels(shot);
      if (red === 0) await delay(250);
    }
    assert.ok(red > 0, "no update dot on the settings button");

    process.kill(Number(pid), "SIGTERM");
    assert.deepEqual(await exited, { code: 0, signal: null });
    assertProgramUntouched();
  });
