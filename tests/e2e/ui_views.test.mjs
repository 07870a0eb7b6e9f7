// The home, mobile setup and settings views in Chromium against the headless
// program, with the fake networksetup and security on PATH.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import jsQR from "jsqr";

import { launchChromium } from "./lib/browser.mjs";
import { makeSandbox, startHeadless, loopbackCaptureSettings } from "./lib/program.mjs";
import {
  VIEWPORTS,
  curlThroughProxy,
  navigate,
  openApp,
  startTestOrigin,
  statusBar,
  uiScreenshot,
} from "./lib/ui_page.mjs";

const ORIGINAL_WEB_PROXY = "Yes corp-proxy.example 3128";
const CAPTURE_COMMANDS = new Set(["install_ca", "start_capture", "stop_capture"]);

let browser;

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

/** A program of its own for one test, stopped and cleaned up after it. */
async function freshProgram(t, env = {}) {
  const sandbox = makeSandbox();
  const program = await startHeadless(sandbox, { env });
  t.after(async () => {
    await program.stop();
    sandbox.remove();
  });
  return { sandbox, program };
}

function captureCommands(invoked, from = 0) {
  return invoked.slice(from).filter((name) => CAPTURE_COMMANDS.has(name));
}

/** A loopback port held open, so the capture proxy cannot bind it. */
async function occupiedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

const homeSummary = (page) => page.getByText(/^系统代理：.* · CA：.* · 已捕获 \d+ 条$/);

test("one click from an untrusted, stopped state trusts the CA, starts the capture and opens the workspace", async (t) => {
  const { sandbox, program } = await freshProgram(t);
  const { port } = await loopbackCaptureSettings(program);
  assert.equal((await program.call("generate_ca")).certificateStatus, "untrusted");

  const { context, page, invoked } = await openApp(browser, program);
  t.after(() => context.close());
  await page.getByText("HTTPS 证书未信任").waitFor();
  await page.getByText("本地代理待启动").waitFor();
  const mark = invoked.length;

  await page.getByRole("button", { name: "一键开始" }).click();
  await page.locator(".top-bar h1", { hasText: "抓包" }).waitFor();
  assert.deepEqual(captureCommands(invoked, mark), ["install_ca", "start_capture"]);
  await page.locator(".workspace-notice", { hasText: "代理已开启，HTTPS 已配置。" }).waitFor();
  for (const text of ["代理：运行中", "系统代理：已开启", "CA：已信任"]) await statusBar(page).getByText(text).waitFor();

  assert.match(readFileSync(sandbox.env.DROVANE_FAKE_SECURITY_STATE, "utf8"), /^trusted\t.*login\.keychain-db\t.*ca_cert\.pem$/m);
  assert.equal(sandbox.proxies()["web Wi-Fi"], `Yes 127.0.0.1 ${port}`);

  // Running and trusted: a second click only shows the workspace.
  await navigate(page, "首页");
  await page.getByText("本地代理已就绪").waitFor();
  await page.getByText("HTTPS 证书已信任").waitFor();
  const again = invoked.length;
  await page.getByRole("button", { name: "一键开始" }).click();
  await page.locator(".top-bar h1", { hasText: "抓包" }).waitFor();
  assert.deepEqual(captureCommands(invoked, again), []);
});

test("a failing step keeps the home view with its message; a refused trust does not stop the start", async (t) => {
  const { program } = await freshProgram(t, { DROVANE_FAKE_SECURITY_FAIL: "add-trusted-cert" });
  const taken = await occupiedPort();
  t.after(() => taken.close());
  await loopbackCaptureSettings(program, { port: taken.port, autoEnableSystemProxy: false });

  const { context, page, invoked } = await openApp(browser, program);
  t.after(() => context.close());
  await page.getByRole("button", { name: "一键开始" }).click();
  await page.getByText(/^一键开始失败：failed to bind proxy: /).waitFor();
  assert.equal(await page.locator(".top-bar h1").textContent(), "首页");
  assert.deepEqual(captureCommands(invoked), ["install_ca", "start_capture"]);
  await page.getByText("HTTPS 证书未信任").waitFor();
  await page.getByText("本地代理待启动").waitFor();
  await expectEnabled(page.getByRole("button", { name: "一键开始" }));
  await uiScreenshot(page, "home-quick-start-failed-wide");

  // With the port free, the start goes through; the trust is still missing, and the line says so.
  await taken.close();
  const retry = invoked.length;
  await page.getByRole("button", { name: "一键开始" }).click();
  await page.locator(".top-bar h1", { hasText: "抓包" }).waitFor();
  assert.deepEqual(captureCommands(invoked, retry), ["install_ca", "start_capture"]);
  await page.locator(".workspace-notice", { hasText: "代理已开启，HTTPS 仍需按系统提示完成信任。" }).waitFor();
  await statusBar(page).getByText("代理：运行中").waitFor();
  await statusBar(page).getByText("CA：未信任").waitFor();
});

/** Retries an assertion for a few seconds: a save completes after its message may already show. */
async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

async function expectEnabled(locator) {
  assert.equal(await locator.isEnabled(), true);
}

describe("on one program", () => {
  let sandbox;
  let program;
  let context;
  let page;
  let proxyPort;

  before(async () => {
    sandbox = makeSandbox();
    program = await startHeadless(sandbox);
    proxyPort = (await loopbackCaptureSettings(program)).port;
    ({ context, page } = await openApp(browser, program));
  });

  after(async () => {
    await context?.close();
    await program?.stop();
    sandbox?.remove();
  });

  test("the proxy switch starts and stops the capture and the system proxy", async () => {
    await navigate(page, "首页");
    await page.getByRole("button", { name: "开启代理" }).click();
    await page.getByRole("button", { name: "停止代理" }).waitFor();
    await page.getByText("本地代理已就绪").waitFor();
    for (const text of ["代理：运行中", "系统代理：已开启"]) await statusBar(page).getByText(text).waitFor();
    assert.equal(await homeSummary(page).textContent(), "系统代理：已开启 · CA：未生成 · 已捕获 0 条");
    assert.equal(sandbox.proxies()["web Wi-Fi"], `Yes 127.0.0.1 ${proxyPort}`);
    assert.ok(sandbox.markerExists());

    await page.getByRole("button", { name: "停止代理" }).click();
    await page.getByRole("button", { name: "开启代理" }).waitFor();
    for (const text of ["代理：未运行", "系统代理：未开启"]) await statusBar(page).getByText(text).waitFor();
    assert.equal(sandbox.proxies()["web Wi-Fi"], ORIGINAL_WEB_PROXY);
    assert.equal(sandbox.markerExists(), false);
  });

  test("the mobile view shows the address, the port and a QR code of the certificate address", async () => {
    const settings = await program.call("get_settings");
    await program.call("update_settings", { settings: { ...settings, listenAddress: "192.0.2.10" } });
    const certUrl = `http://192.0.2.10:${proxyPort}/cert`;

    await navigate(page, "移动端配置");
    const qr = page.getByRole("img", { name: "证书下载二维码" });
    await qr.waitFor();
    await page.getByText("服务器 192.0.2.10", { exact: true }).waitFor();
    await page.getByText(`端口 ${proxyPort}`, { exact: true }).waitFor();
    await page.locator("code", { hasText: certUrl }).waitFor();
    assert.equal(await qr.evaluate((svg) => svg.tagName.toLowerCase()), "svg");
    assert.equal(decodeQr(await rasterise(page, qr)), certUrl);

    await page.getByRole("button", { name: "复制端口" }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), String(proxyPort));
    await page.getByRole("button", { name: "复制证书地址" }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), certUrl);

    await page.getByRole("tab", { name: "Android 步骤" }).click();
    await page.getByRole("tabpanel").getByText("Android 证书安装步骤").waitFor();
    await navigate(page, "首页");
    await navigate(page, "移动端配置");
    await page.getByRole("tabpanel").getByText("iOS / iPadOS 证书信任步骤").waitFor();
  });

  test("settings are saved and read back; a rejected save puts the field back", async () => {
    await navigate(page, "设置");
    const listen = page.getByLabel("监听地址");
    const port = page.getByLabel("端口", { exact: true });
    await listen.fill("127.0.0.1");
    await page.getByText("设置已保存").waitFor();
    const newPort = proxyPort + 1 > 65535 ? proxyPort - 1 : proxyPort + 1;
    await port.fill(String(newPort));
    await eventually(async () => assert.deepEqual(await readSettings(), { listenAddress: "127.0.0.1", port: newPort }));

    await port.fill("70000");
    await page.getByText(/^保存设置失败：.+/).waitFor();
    assert.equal(await port.inputValue(), String(newPort));
    assert.deepEqual(await readSettings(), { listenAddress: "127.0.0.1", port: newPort });

    await page.locator("nav[aria-label='设置分区']").getByRole("button", { name: "导出" }).click();
    await page.getByLabel("默认格式").selectOption("har");
    await page.getByText("设置已保存").waitFor();
    await eventually(async () => assert.equal((await program.call("get_settings")).defaultExportFormat, "har"));

    // Built afresh on return: what it shows now is read from the back end.
    await navigate(page, "首页");
    await navigate(page, "设置");
    assert.equal(await page.getByLabel("监听地址").inputValue(), "127.0.0.1");
    assert.equal(await page.getByLabel("端口", { exact: true }).inputValue(), String(newPort));

    async function readSettings() {
      const { listenAddress, port: stored } = await program.call("get_settings");
      return { listenAddress, port: stored };
    }
  });

  test("the certificate actions change the status bar and the home summary", async () => {
    const steps = [
      { button: "生成 CA", message: "证书状态已更新", bar: "CA：未信任", summary: "CA：未信任" },
      { button: "安装 / 信任", message: "证书状态已更新", bar: "CA：已信任", summary: "CA：已信任" },
      { button: "重置", message: "CA 已重置", bar: "CA：未信任", summary: "CA：未生成" },
    ];
    for (const { button, message, bar, summary } of steps) {
      await navigate(page, "设置");
      await page.locator("nav[aria-label='设置分区']").getByRole("button", { name: "HTTPS 证书" }).click();
      await page.getByRole("button", { name: button, exact: true }).click();
      await page.getByText(message, { exact: true }).waitFor();
      await navigate(page, "首页");
      await statusBar(page).getByText(bar).waitFor();
      assert.match(await homeSummary(page).textContent(), new RegExp(` · ${summary} · `), button);
    }
    assert.equal(existsSync(`${sandbox.dir}/drovane-capture-ca/ca_cert.pem`), false);
  });

  test("every view at the two window sizes (screenshots)", async () => {
    const origin = await startTestOrigin();
    try {
      const settings = await program.call("get_settings");
      await program.call("update_settings", { settings: { ...settings, listenAddress: "127.0.0.1", port: proxyPort, autoEnableSystemProxy: false } });
      await program.call("start_capture");
      await curlThroughProxy(proxyPort, `${origin.url}/api/users/42`);
      await curlThroughProxy(proxyPort, `${origin.url}/api/orders`, { method: "POST", json: { sku: "A-100", quantity: 2 } });
      await curlThroughProxy(proxyPort, `${origin.url}/page.html`);
      await curlThroughProxy(proxyPort, `${origin.url}/missing`);
    } finally {
      await origin.close();
    }
    const views = [
      ["home", "首页", () => page.getByText("准备开始抓包").waitFor()],
      ["workspace", "抓包", () => page.locator("tr.session-row").nth(3).waitFor()],
      ["mobile", "移动端配置", () => page.getByRole("img", { name: "证书下载二维码" }).waitFor()],
      ["settings", "设置", () => page.getByLabel("监听地址").waitFor()],
    ];
    for (const [size, viewport] of Object.entries(VIEWPORTS)) {
      await page.setViewportSize(viewport);
      for (const [name, label, ready] of views) {
        await navigate(page, label);
        await ready();
        await uiScreenshot(page, `${name}-${size}`);
      }
      await page.locator("nav[aria-label='设置分区']").getByRole("button", { name: "关于与更新" }).click();
      await page.getByText("当前版本").waitFor();
      await uiScreenshot(page, `settings-about-${size}`);
    }
    await page.setViewportSize(VIEWPORTS.wide);
  });
});

/** The QR code drawn on a canvas at twice its size, as RGBA pixels. */
async function rasterise(page, svgLocator) {
  return svgLocator.evaluate(async (svg) => {
    const size = 360;
    const markup = new XMLSerializer().serializeToString(svg);
    const image = new Image();
    image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(markup)}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = size;
    canvas.height = size;
    const context = canvas.getContext("2d");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, size, size);
    context.drawImage(image, 0, 0, size, size);
    return { width: size, height: size, data: Array.from(context.getImageData(0, 0, size, size).data) };
  });
}

function decodeQr({ width, height, data }) {
  const found = jsQR(Uint8ClampedArray.from(data), width, height);
  assert.ok(found, "no QR code found in the rendered SVG");
  return found.data;
}
