// The program in headless mode, driven over its HTTP bridge like the page in a browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

import { makeSandbox, startHeadless, startOrigin, loopbackCaptureSettings, request } from "./lib/program.mjs";

const run = promisify(execFile);

let sandbox;
let program;

before(async () => {
  sandbox = makeSandbox();
  program = await startHeadless(sandbox);
});

after(async () => {
  await program?.stop();
  sandbox?.remove();
});

test("start-up trace lines come in order, the last once the server listens", async () => {
  const traces = program.stdout.lines.filter((line) => line.startsWith("[drovane-startup] "));
  const labels = traces.map((line) => line.replace(/^\[drovane-startup\] \d+ /, ""));
  assert.deepEqual(labels.slice(0, 3), ["builder start", "setup start", "main built visible"]);
  const uiLine = program.stdout.lines.findIndex((line) => line.startsWith("Drovane Capture UI: "));
  const visible = program.stdout.lines.findIndex((line) => line.endsWith(" main built visible"));
  assert.ok(uiLine < visible, "the address is printed before the server counts as visible");

  const traced = await program.invoke("startup_trace_from_frontend", { label: "main start" });
  assert.deepEqual(traced, { status: 200, value: null });
  await program.stdout.waitFor(/^\[drovane-startup\] \d+ main start$/);
});

test("the page is served with the HTTP bridge marker", async () => {
  const index = await request(program.base, { path: "/" });
  assert.equal(index.status, 200);
  assert.match(index.headers["content-type"], /^text\/html/);
  assert.match(index.body, /<head[^>]*><meta name="drovane-bridge" content="http">/);
  assert.match(index.body, /<title>Drovane Capture<\/title>/);

  const missing = await request(program.base, { path: "/no-such-file.js" });
  assert.equal(missing.status, 404);
});

test("commands answer with their result, their error text or 404 for an unknown name", async () => {
  const status = await program.invoke("get_app_status");
  assert.equal(status.status, 200);
  assert.deepEqual(Object.keys(status.value), [
    "captureStatus", "proxyStatus", "certificateStatus", "port", "sessionCount", "lastError",
  ]);
  assert.equal(status.value.captureStatus, "stopped");
  assert.equal(status.value.proxyStatus, "disabled");
  assert.equal(status.value.lastError, null);

  const rejected = await program.invoke("list_sessions", {});
  assert.deepEqual(rejected, { status: 400, value: "missing field `filter`" });

  const unknown = await program.invoke("drop_tables");
  assert.equal(unknown.status, 404);
  assert.equal(typeof unknown.value, "string");

  const malformed = await request(program.base, {
    method: "POST",
    path: "/api/invoke/get_session_detail",
    headers: program.auth,
    body: "{not json",
  });
  assert.equal(malformed.status, 400);
  assert.equal(typeof JSON.parse(malformed.body), "string");

  const version = await request(program.base, { path: "/api/version", headers: program.auth });
  assert.deepEqual(JSON.parse(version.body), { version: "0.1.0" });
  const viaInvoke = await program.invoke("shell:version");
  assert.deepEqual(viaInvoke, { status: 200, value: "0.1.0" });
});

test("a capture through the proxy shows up on the event stream and exports as a download", async () => {
  const origin = await startOrigin();
  const stream = program.events();
  await stream.ready;
  assert.equal(stream.status, 200);
  assert.equal(stream.contentType, "text/event-stream");
  try {
    const settings = await loopbackCaptureSettings(program, { autoEnableSystemProxy: false });
    const started = await program.call("start_capture");
    assert.equal(started.captureStatus, "running");
    assert.equal((await stream.next("capture://status-changed")).captureStatus, "running");

    const mark = stream.events.length;
    const { stdout } = await run("curl", ["-sS", "-x", `http://127.0.0.1:${settings.port}`, `${origin.url}/hello?x=1`]);
    assert.deepEqual(JSON.parse(stdout), { path: "/hello?x=1", method: "GET" });

    const created = await stream.next("capture://session-created", { after: mark });
    assert.equal(created.method, "GET");
    assert.equal(created.path, "/hello?x=1");
    const updated = await stream.next("capture://session-updated", { after: mark });
    assert.equal(updated.id, created.id);
    assert.equal(updated.status, 200);

    const download = await request(program.base, {
      method: "POST",
      path: "/api/export",
      headers: { ...program.auth, "Content-Type": "application/json" },
      body: JSON.stringify({ ids: [created.id], format: "json" }),
    });
    assert.equal(download.status, 200);
    assert.match(download.headers["content-disposition"], /^attachment; filename="drovane-sessions-[0-9-]+\.json"$/);
    const document = JSON.parse(download.body);
    assert.equal(document.format, "json");
    assert.deepEqual(document.sessions.map((session) => session.id), [created.id]);

    const badFormat = await request(program.base, {
      method: "POST",
      path: "/api/export",
      headers: program.auth,
      body: JSON.stringify({ ids: [created.id], format: "xml" }),
    });
    assert.equal(badFormat.status, 400);
    assert.equal(JSON.parse(badFormat.body), "unsupported export format");

    const stopped = await program.call("stop_capture");
    assert.equal(stopped.captureStatus, "stopped");
  } finally {
    stream.close();
    await origin.close();
  }
});

test("only our token, Host and Origin get through", async () => {
  const own = `${program.host}:${program.port}`;
  const invokePath = "/api/invoke/get_app_status";
  const cases = [
    { name: "no token", headers: {}, status: 401 },
    { name: "wrong token", headers: { Authorization: `Bearer ${"0".repeat(32)}` }, status: 401 },
    { name: "token as a prefix", headers: { Authorization: `Bearer ${program.token}0` }, status: 401 },
    { name: "bearer token", headers: program.auth, status: 200 },
    { name: "foreign Host", headers: { ...program.auth, Host: `attacker.example:${program.port}` }, status: 403 },
    { name: "our address, other port", headers: { ...program.auth, Host: `${program.host}:1` }, status: 403 },
    { name: "localhost", headers: { ...program.auth, Host: `localhost:${program.port}` }, status: 200 },
    { name: "foreign Origin", headers: { ...program.auth, Origin: "http://attacker.example" }, status: 403 },
    { name: "own Origin", headers: { ...program.auth, Origin: `http://${own}` }, status: 200 },
  ];
  for (const { name, headers, status } of cases) {
    const reply = await request(program.base, { method: "POST", path: invokePath, headers, body: "" });
    assert.equal(reply.status, status, name);
  }

  const events = await request(program.base, { path: "/api/events" });
  assert.equal(events.status, 401);
  const wrongLink = await request(program.base, { path: "/?token=nope" });
  assert.equal(wrongLink.status, 401);
});

test("opening /?token= sets an HttpOnly, SameSite=Strict cookie and redirects to /", async () => {
  const opened = await request(program.base, { path: `/?token=${program.token}` });
  assert.equal(opened.status, 303);
  assert.equal(opened.headers.location, "/");
  const [cookie] = opened.headers["set-cookie"];
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  const pair = cookie.split(";")[0];
  assert.ok(pair.endsWith(`=${program.token}`));

  const withCookie = await request(program.base, {
    method: "POST",
    path: "/api/invoke/get_app_status",
    headers: { Cookie: `other=1; ${pair}` },
  });
  assert.equal(withCookie.status, 200);
});

test("DROVANE_UI_TOKEN chooses the token; an unusable one is refused with a clear text", async () => {
  const chosen = await startHeadless(sandbox, { env: { DROVANE_UI_TOKEN: "e2e-token_1" } });
  try {
    assert.equal(chosen.token, "e2e-token_1");
    assert.equal((await chosen.invoke("get_app_status")).status, 200);
  } finally {
    assert.deepEqual(await chosen.stop(), { code: 0, signal: null });
  }
  await assert.rejects(
    startHeadless(sandbox, { env: { DROVANE_UI_TOKEN: "a b;c" } }),
    /DROVANE_UI_TOKEN may only contain/,
  );
});

test("without a display the plain program says so and serves headless", async () => {
  const fallback = await startHeadless(sandbox, { noDisplay: true });
  try {
    await fallback.stderr.waitFor(/cannot open a display; running headless instead/);
    assert.equal((await fallback.invoke("get_app_status")).status, 200);
  } finally {
    assert.deepEqual(await fallback.stop(), { code: 0, signal: null });
  }
});
