// Starts the built program and talks to it over its HTTP bridge, as a browser would.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const repoRoot = path.resolve(import.meta.dirname, "../../..");
export const programPath = process.env.DROVANE_PROGRAM ?? path.join(repoRoot, "build", "drovane-capture");
export const fakesDir = path.join(repoRoot, "tests", "fakes");

const UI_LINE = /^Drovane Capture UI: (http:\/\/(.+):(\d+))\/\?token=(\S+)$/;

/**
 * A private TMPDIR and a fake networksetup whose Wi-Fi service starts with a
 * proxy of its own, so a restore can be told apart from "switched off".
 */
export function makeSandbox() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "drovane-e2e-"));
  const networkState = path.join(dir, "networksetup.state");
  writeFileSync(
    networkState,
    [
      "service\tWi-Fi",
      "proxy\tweb\tWi-Fi\tYes\tcorp-proxy.example\t3128",
      "proxy\tsecureweb\tWi-Fi\tNo\t\t0",
      "",
    ].join("\n"),
  );
  const env = {
    ...process.env,
    PATH: `${fakesDir}:${process.env.PATH}`,
    TMPDIR: dir,
    HOME: dir,
    DROVANE_FAKE_NETWORKSETUP_STATE: networkState,
    DROVANE_FAKE_NETWORKSETUP_LOG: path.join(dir, "networksetup.log"),
    DROVANE_FAKE_SECURITY_STATE: path.join(dir, "security.state"),
  };
  delete env.DROVANE_UI_TOKEN;
  return {
    dir,
    env,
    networkState,
    markerPath: path.join(dir, "drovane-capture-recovery", ".drovane-proxy-recovery"),
    /** The fake's proxy records, e.g. {"web Wi-Fi": "Yes corp-proxy.example 3128"}. */
    proxies() {
      const result = {};
      for (const line of readFileSync(networkState, "utf8").split("\n")) {
        const [kind, which, service, enabled, host, port] = line.split("\t");
        if (kind === "proxy") result[`${which} ${service}`] = `${enabled} ${host} ${port}`;
      }
      return result;
    },
    markerExists() {
      return existsSync(this.markerPath);
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Collects a child's output lines and lets a test wait for one. */
export class LineWatcher {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    let partial = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      partial += chunk;
      let end;
      while ((end = partial.indexOf("\n")) >= 0) {
        const line = partial.slice(0, end);
        partial = partial.slice(end + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((waiter) => !waiter(line));
      }
    });
  }

  /** Resolves with the first line (seen or to come) that matches. */
  waitFor(pattern, timeoutMs = 20000) {
    const found = this.lines.find((line) => pattern.test(line));
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms; got:\n${this.lines.join("\n")}`)),
        timeoutMs,
      );
      this.waiters.push((line) => {
        if (!pattern.test(line)) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      });
    });
  }
}

/** Sends one HTTP request; resolves with {status, headers, body}. */
export function request(base, { method = "GET", path: target = "/", headers = {}, body } = {}) {
  const url = new URL(target, base);
  return new Promise((resolve, reject) => {
    const outgoing = http.request(
      { host: url.hostname, port: url.port, method, path: url.pathname + url.search, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString("utf8") }),
        );
      },
    );
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

/** Reads /api/events; `next(name)` resolves with the parsed payload of the next such event. */
export class EventStream {
  constructor(base, headers) {
    this.events = [];
    this.waiters = [];
    this.ready = new Promise((resolve, reject) => {
      this.request = http.get(new URL("/api/events", base), { headers, agent: false }, (response) => {
        this.status = response.statusCode;
        this.contentType = response.headers["content-type"];
        let buffer = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => {
          buffer += chunk;
          let end;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            this.#frame(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        });
        resolve();
      });
      this.request.on("error", reject);
    });
  }

  #frame(block) {
    let name = "message";
    const data = [];
    for (const line of block.split("\n")) {
      if (line.startsWith("event: ")) name = line.slice(7);
      else if (line.startsWith("data: ")) data.push(line.slice(6));
    }
    if (data.length === 0) return;
    const event = { name, payload: JSON.parse(data.join("\n")) };
    this.events.push(event);
    this.waiters = this.waiters.filter((waiter) => !waiter(event));
  }

  /** The first event named `name` after the `after`-th event received. */
  next(name, { after = 0, timeoutMs = 15000 } = {}) {
    const seen = this.events.slice(after).find((event) => event.name === name);
    if (seen) return Promise.resolve(seen.payload);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} event within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push((event) => {
        if (event.name !== name) return false;
        clearTimeout(timer);
        resolve(event.payload);
        return true;
      });
    });
  }

  close() {
    this.request.destroy();
  }
}

/** A TCP port that was free a moment ago (for the capture proxy, whose port is a setting). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * The program in headless mode on a port it picks. With `noDisplay`, it is
 * started without --headless and without a display, and has to fall back.
 */
export async function startHeadless(sandbox, { args = [], env = {}, noDisplay = false } = {}) {
  const childEnv = { ...sandbox.env, ...env };
  if (noDisplay) {
    delete childEnv.DISPLAY;
    delete childEnv.WAYLAND_DISPLAY;
  }
  const modeArgs = noDisplay ? [] : ["--headless"];
  const child = spawn(programPath, [...modeArgs, "--ui-listen", "127.0.0.1:0", ...args], {
    env: childEnv,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const stdout = new LineWatcher(child.stdout);
  const stderr = new LineWatcher(child.stderr);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const line = await Promise.race([
    stdout.waitFor(UI_LINE),
    exited.then(({ code }) => {
      throw new Error(`program exited (${code}) before serving: ${stderr.lines.join("\n")}`);
    }),
  ]);
  const [, base, host, port, token] = UI_LINE.exec(line);
  const program = {
    child,
    stdout,
    stderr,
    exited,
    base,
    host,
    port: Number(port),
    token,
    auth: { Authorization: `Bearer ${token}` },
    /** Calls a command over the bridge; resolves with {status, value}. */
    async invoke(name, args) {
      const reply = await request(base, {
        method: "POST",
        path: `/api/invoke/${encodeURIComponent(name)}`,
        headers: { ...program.auth, "Content-Type": "application/json" },
        body: args === undefined ? "" : JSON.stringify(args),
      });
      return { status: reply.status, value: reply.body === "" ? null : JSON.parse(reply.body) };
    },
    /** Like invoke, but a command failure fails the test. */
    async call(name, args) {
      const reply = await program.invoke(name, args);
      if (reply.status !== 200) throw new Error(`${name} answered ${reply.status}: ${JSON.stringify(reply.value)}`);
      return reply.value;
    },
    events() {
      return new EventStream(base, program.auth);
    },
    /** Sends `signal` and resolves with the exit. */
    stop(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
  return program;
}

/** Capture settings that keep the proxy on loopback and on a port of its own. */
export async function loopbackCaptureSettings(program, overrides = {}) {
  const port = await freePort();
  const settings = {
    listenAddress: "127.0.0.1",
    port,
    maxBodySizeKb: 512,
    autoEnableSystemProxy: true,
    restoreProxyOnExit: true,
    defaultExportFormat: "json",
    ...overrides,
  };
  return program.call("update_settings", { settings });
}

/** A small origin server on loopback; every request is answered with a JSON echo. */
export async function startOrigin() {
  const server = http.createServer((incoming, response) => {
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ path: incoming.url, method: incoming.method }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
