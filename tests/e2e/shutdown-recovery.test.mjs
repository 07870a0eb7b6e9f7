// Ending the program during a capture: an orderly exit puts the system proxy
// back; a crash leaves the recovery marker for the next start.
import { test } from "node:test";
import assert from "node:assert/strict";

import { makeSandbox, startHeadless, loopbackCaptureSettings } from "./lib/program.mjs";

const NOTICE = "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。";
const ORIGINAL_WEB_PROXY = "Yes corp-proxy.example 3128";

async function startSwitchedCapture(sandbox, settingsOverrides = {}) {
  const program = await startHeadless(sandbox);
  const settings = await loopbackCaptureSettings(program, settingsOverrides);
  const started = await program.call("start_capture");
  assert.equal(started.captureStatus, "running");
  assert.equal(started.proxyStatus, "enabled");
  assert.equal(sandbox.proxies()["web Wi-Fi"], `Yes 127.0.0.1 ${settings.port}`);
  assert.ok(sandbox.markerExists());
  return program;
}

for (const signal of ["SIGTERM", "SIGINT"]) {
  test(`${signal} during a capture restores the system proxy and clears the marker`, async (t) => {
    const sandbox = makeSandbox();
    t.after(() => sandbox.remove());
    const program = await startSwitchedCapture(sandbox);

    assert.deepEqual(await program.stop(signal), { code: 0, signal: null });
    assert.equal(sandbox.proxies()["web Wi-Fi"], ORIGINAL_WEB_PROXY);
    assert.match(sandbox.proxies()["secureweb Wi-Fi"], /^No /);
    assert.equal(sandbox.markerExists(), false);
  });
}

test("with restoreProxyOnExit off, the exit stops the proxy but leaves the switch and the marker", async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.remove());
  const program = await startSwitchedCapture(sandbox, { restoreProxyOnExit: false });

  assert.deepEqual(await program.stop("SIGTERM"), { code: 0, signal: null });
  assert.match(sandbox.proxies()["web Wi-Fi"], /^Yes 127\.0\.0\.1 /);
  assert.ok(sandbox.markerExists());
});

test("after kill -9 the next start shows the notice, and stop_capture restores", async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.remove());
  const crashed = await startSwitchedCapture(sandbox);
  assert.deepEqual(await crashed.stop("SIGKILL"), { code: null, signal: "SIGKILL" });
  assert.ok(sandbox.markerExists(), "a crash leaves the marker");
  assert.match(sandbox.proxies()["web Wi-Fi"], /^Yes 127\.0\.0\.1 /);

  const next = await startHeadless(sandbox);
  try {
    const status = await next.call("get_app_status");
    assert.equal(status.captureStatus, "stopped");
    assert.equal(status.proxyStatus, "error");
    assert.equal(status.lastError, NOTICE);

    const stopped = await next.call("stop_capture");
    assert.equal(stopped.proxyStatus, "disabled");
    assert.equal(stopped.lastError, null);
    assert.equal(sandbox.proxies()["web Wi-Fi"], ORIGINAL_WEB_PROXY);
    assert.equal(sandbox.markerExists(), false);
  } finally {
    assert.deepEqual(await next.stop(), { code: 0, signal: null });
  }
});
