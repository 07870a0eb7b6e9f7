#!/usr/bin/env node
// How the page holds up under live traffic: the headless program with 1000
// sessions listed while real requests through its proxy add 200 sessions a
// second (400 events) for 10 s, the page in Chromium over the HTTP bridge.
// Prints the longest main-thread task and the time from a keystroke in the
// search box to its result on screen. Figures, not assertions.
import { mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { launchChromium } from "../../tests/e2e/lib/browser.mjs";
import { makeSandbox, startHeadless, loopbackCaptureSettings, repoRoot } from "../../tests/e2e/lib/program.mjs";

const SEED_SESSIONS = 1000;
const SESSIONS_PER_SECOND = 200;
const LOAD_SECONDS = 10;
// Every MARKER_EVERY-th request carries "zq" in its path: the one thing a
// search for "z" finds (host, status and content type hold no "z").
const MARKER_EVERY = 50;
const KEYSTROKE_GAP_MS = 300;
const TARGETS = { longestTaskMs: 50, keystrokeMs: 100 };

function startOrigin() {
  const body = JSON.stringify({ ok: true, items: [1, 2, 3], note: "bench" });
  const server = http.createServer((incoming, response) => {
    incoming.resume();
    response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
    response.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        close: () => {
          server.closeAllConnections();
          return new Promise((done) => server.close(done));
        },
      }),
    ),
  );
}

/** Sends absolute-form GETs through the proxy over kept-alive connections. */
function loadGenerator(proxyPort, originUrl) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 48 });
  const stats = { sent: 0, ok: 0, errors: 0, firstError: null };
  const one = (pathname) =>
    new Promise((resolve) => {
      stats.sent += 1;
      const outgoing = http.request(
        { host: "127.0.0.1", port: proxyPort, path: `${originUrl}${pathname}`, agent, headers: { Host: new URL(originUrl).host } },
        (response) => {
          response.resume();
          response.on("end", () => {
            if (response.statusCode === 200) stats.ok += 1;
            else stats.errors += 1;
            resolve();
          });
        },
      );
      outgoing.on("error", (error) => {
        stats.errors += 1;
        stats.firstError ??= error.message;
        resolve();
      });
      outgoing.end();
    });
  const pathFor = (kind, n) => `/${kind}/${n % MARKER_EVERY === 0 ? "zq" : "item"}-${n}`;
  return {
    stats,
    /** `count` requests, `concurrency` at a time, as fast as they go. */
    async burst(kind, count, concurrency) {
      let next = 0;
      const worker = async () => {
        while (next < count) await one(pathFor(kind, next++));
      };
      await Promise.all(Array.from({ length: concurrency }, worker));
    },
    /** `perSecond` requests a second for `seconds`, paced every 10 ms. */
    async paced(kind, perSecond, seconds) {
      const total = perSecond * seconds;
      const started = performance.now();
      const inFlight = [];
      let issued = 0;
      while (issued < total) {
        const due = Math.min(total, Math.floor(((performance.now() - started) / 1000) * perSecond));
        while (issued < due) inFlight.push(one(pathFor(kind, issued++)));
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      await Promise.all(inFlight);
      return (performance.now() - started) / 1000;
    },
    close: () => agent.destroy(),
  };
}

// In the page, before its own scripts: long tasks, and for each keystroke in
// the search box the time until a frame shows rows matching it.
function instrumentPage() {
  window.__bench = { longTasks: [], keystrokes: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
  }).observe({ type: "longtask", buffered: true });

  const paths = () => [...document.querySelectorAll("tr.session-row .cell-path")].map((cell) => cell.textContent);
  const shows = { z: (list) => list.length > 0 && list.every((p) => p.includes("zq")), Backspace: (list) => list.some((p) => !p.includes("zq")) };
  document.addEventListener(
    "keydown",
    (event) => {
      if (!(event.target instanceof HTMLInputElement) || event.target.getAttribute("aria-label") !== "搜索请求") return;
      const done = shows[event.key];
      if (!done) return;
      const start = performance.now();
      const check = () => {
        if (done(paths())) window.__bench.keystrokes.push({ key: event.key, ms: performance.now() - start });
        else if (performance.now() - start > 5000) window.__bench.keystrokes.push({ key: event.key, ms: null });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    },
    true,
  );
}

/**
 * The longest task on the page's renderer main thread, from a Chromium trace:
 * by the clock, and by the thread's own CPU time (which leaves out the time
 * the thread waited for a core while the machine was busy with other work).
 */
function longestTraceTask(traceBuffer) {
  const { traceEvents } = JSON.parse(traceBuffer.toString("utf8"));
  const mainThreads = new Set(
    traceEvents
      .filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  let longest = 0;
  let longestCpu = 0;
  let cpu = 0;
  let tasks = 0;
  for (const event of traceEvents) {
    if (event.ph !== "X" || event.name !== "ThreadControllerImpl::RunTask" || !mainThreads.has(`${event.pid}:${event.tid}`)) continue;
    tasks += 1;
    longest = Math.max(longest, (event.dur ?? 0) / 1000);
    longestCpu = Math.max(longestCpu, (event.tdur ?? 0) / 1000);
    cpu += (event.tdur ?? 0) / 1000;
  }
  return { longest, longestCpu, cpu, tasks };
}

function summarise(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p90: at(0.9), max: sorted.at(-1) };
}

const round = (value) => Math.round(value * 10) / 10;

async function main() {
  const loadBefore = os.loadavg()[0].toFixed(1);
  const sandbox = makeSandbox();
  const program = await startHeadless(sandbox);
  const origin = await startOrigin();
  const browser = await launchChromium();
  const events = program.events();
  let generator;
  try {
    const { port } = await loopbackCaptureSettings(program, { autoEnableSystemProxy: false, maxBodySizeKb: 64 });
    await program.call("start_capture");
    generator = loadGenerator(port, origin.url);
    await generator.burst("seed", SEED_SESSIONS, 32);
    const seeded = (await program.call("get_app_status")).sessionCount;

    const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
    const page = await context.newPage();
    await page.addInitScript(instrumentPage);
    await page.goto(`${program.base}/?token=${program.token}`);
    await page.locator(".sidebar").getByRole("button", { name: "抓包", exact: true }).click();
    await page.waitForFunction((count) => document.querySelector("table.session-table")?.getAttribute("aria-rowcount") === String(count + 1), seeded);
    const search = page.getByRole("searchbox", { name: "搜索请求" });
    await search.focus();
    await events.ready;
    await page.waitForTimeout(500);

    await browser.startTracing(page, { categories: ["toplevel"] });
    const eventsBefore = events.events.length;
    const typing = (async () => {
      const stop = performance.now() + LOAD_SECONDS * 1000;
      for (let i = 0; performance.now() < stop; i++) {
        await page.keyboard.press(i % 2 === 0 ? "z" : "Backspace");
        await page.waitForFunction((n) => window.__bench.keystrokes.length >= n, i + 1, { timeout: 6000 });
        await page.waitForTimeout(KEYSTROKE_GAP_MS);
      }
    })();
    const seconds = await generator.paced("load", SESSIONS_PER_SECOND, LOAD_SECONDS);
    await typing;
    const traceBuffer = await browser.stopTracing();
    if (process.env.DROVANE_UI_BENCH_TRACE) writeFileSync(process.env.DROVANE_UI_BENCH_TRACE, traceBuffer);
    const trace = longestTraceTask(traceBuffer);
    const during = events.events.slice(eventsBefore);
    const delivered = during.filter((event) => event.name.startsWith("capture://session-")).length;
    const statusEvents = during.length - delivered;

    const measured = await page.evaluate(() => window.__bench);
    const listed = Number(await page.locator("table.session-table").getAttribute("aria-rowcount")) - 1;
    const keyTimes = measured.keystrokes.map((entry) => entry.ms);
    const missed = keyTimes.filter((ms) => ms === null).length;
    const keys = summarise(keyTimes.filter((ms) => ms !== null));
    const longTaskMax = measured.longTasks.length > 0 ? Math.max(...measured.longTasks) : 0;
    const longest = Math.max(trace.longest, longTaskMax);

    const result = {
      seededSessions: seeded,
      loadSeconds: round(seconds),
      requests: generator.stats.sent - SEED_SESSIONS,
      requestErrors: generator.stats.errors,
      sessionEventsDelivered: delivered,
      statusEventsDelivered: statusEvents,
      eventsPerSecond: round(delivered / seconds),
      rowsListedAtEnd: listed,
      longestTaskMs: round(longest),
      longestTaskCpuMs: round(trace.longestCpu),
      mainThreadCpuMs: Math.round(trace.cpu),
      traceTasks: trace.tasks,
      longTasksOver50ms: measured.longTasks.length,
      keystrokes: keys.n,
      keystrokesWithoutResult: missed,
      keystrokeMedianMs: round(keys.median),
      keystrokeP90Ms: round(keys.p90),
      keystrokeMaxMs: round(keys.max),
      keystrokeTimes: measured.keystrokes.map(({ key, ms }) => ({ key, ms: ms === null ? null : round(ms) })),
    };
    const verdict = (ok) => (ok ? "within target" : "OVER TARGET");
    console.log(`UI under live traffic: ${seeded} sessions listed, ${SESSIONS_PER_SECOND} sessions/s through the proxy for ${LOAD_SECONDS} s`);
    console.log(`  load:      ${result.requests} requests (${result.requestErrors} failed), ${delivered} session events to the page (${result.eventsPerSecond}/s) and ${statusEvents} status events, ${listed} rows listed at the end`);
    console.log(`  main thread: longest task ${result.longestTaskMs} ms (${result.longestTaskCpuMs} ms of CPU) over ${trace.tasks} tasks, ${result.longTasksOver50ms} long tasks >= 50 ms — ${verdict(longest < TARGETS.longestTaskMs)} (< ${TARGETS.longestTaskMs} ms); ${result.mainThreadCpuMs} ms of CPU in all`);
    console.log(`  machine: ${os.cpus().length} cores, load average ${loadBefore} before, ${os.loadavg()[0].toFixed(1)} after`);
    console.log(`  keystroke to result: median ${result.keystrokeMedianMs} ms, p90 ${result.keystrokeP90Ms} ms, max ${result.keystrokeMaxMs} ms over ${keys.n} keystrokes${missed ? `, ${missed} without a result` : ""} — ${verdict(keys.max < TARGETS.keystrokeMs && missed === 0)} (< ${TARGETS.keystrokeMs} ms)`);
    if (generator.stats.firstError) console.log(`  first request error: ${generator.stats.firstError}`);

    const resultsDir = path.join(repoRoot, "bench", "results");
    mkdirSync(resultsDir, { recursive: true });
    writeFileSync(path.join(resultsDir, "ui.json"), `${JSON.stringify(result, null, 2)}\n`);
  } finally {
    generator?.close();
    events.close();
    await browser.close();
    await origin.close();
    await program.stop();
    sandbox.remove();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
