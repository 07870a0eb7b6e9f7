// Sample records for preview mode, so every view can be laid out without a back end.
import type { AppSettings, AppStatus, MobileSetupInfo, SessionDetail } from "./types";

export function sampleStatus(): AppStatus {
  return {
    captureStatus: "stopped",
    proxyStatus: "disabled",
    certificateStatus: "untrusted",
    port: 8899,
    sessionCount: 3,
    lastError: null,
  };
}

export function sampleSettings(): AppSettings {
  return {
    listenAddress: "0.0.0.0",
    port: 8899,
    maxBodySizeKb: 512,
    autoEnableSystemProxy: false,
    restoreProxyOnExit: true,
    defaultExportFormat: "json",
  };
}

export function sampleMobileSetup(): MobileSetupInfo {
  return { host: "192.168.1.100", port: 8899, certUrl: "http://192.168.1.100:8899/cert" };
}

const userJson = JSON.stringify({ id: 42, name: "Ada", roles: ["admin", "dev"], active: true });
const orderRequest = JSON.stringify({ sku: "A-100", quantity: 2, note: null });
const orderResponse = JSON.stringify({ orderId: "o-7781", status: "created", total: 59.8, items: [{ sku: "A-100", quantity: 2 }] });

export function sampleSessions(): SessionDetail[] {
  return [
    {
      id: "1",
      method: "GET",
      status: 200,
      scheme: "HTTPS",
      host: "api.example.com",
      path: "/v1/users/42",
      contentType: "application/json; charset=utf-8",
      size: userJson.length,
      durationMs: 128,
      startedAt: "10:24:12",
      decrypted: true,
      url: "https://api.example.com/v1/users/42",
      remoteAddress: "127.0.0.1:51234",
      requestHeaders: [
        { name: "Host", value: "api.example.com" },
        { name: "Accept", value: "application/json" },
        { name: "User-Agent", value: "Mozilla/5.0" },
      ],
      responseHeaders: [
        { name: "Content-Type", value: "application/json; charset=utf-8" },
        { name: "Content-Length", value: String(userJson.length) },
      ],
      requestBodyKind: "empty",
      requestBody: "",
      responseBodyKind: "json",
      responseBody: userJson,
      error: null,
    },
    {
      id: "2",
      method: "POST",
      status: 201,
      scheme: "HTTPS",
      host: "shop.example.com",
      path: "/api/orders?source=web",
      contentType: "application/json",
      size: orderResponse.length,
      durationMs: 342,
      startedAt: "10:24:18",
      decrypted: true,
      url: "https://shop.example.com/api/orders?source=web",
      remoteAddress: "127.0.0.1:51240",
      requestHeaders: [
        { name: "Host", value: "shop.example.com" },
        { name: "Content-Type", value: "application/json" },
        { name: "Content-Length", value: String(orderRequest.length) },
      ],
      responseHeaders: [
        { name: "Content-Type", value: "application/json" },
        { name: "Content-Length", value: String(orderResponse.length) },
      ],
      requestBodyKind: "json",
      requestBody: orderRequest,
      responseBodyKind: "json",
      responseBody: orderResponse,
      error: null,
    },
    {
      id: "3",
      method: "GET",
      status: null,
      scheme: "HTTPS",
      host: "pinned.example.net",
      path: "/",
      contentType: "unknown",
      size: 0,
      durationMs: null,
      startedAt: "10:24:25",
      decrypted: false,
      url: "https://pinned.example.net/",
      remoteAddress: "127.0.0.1:51252",
      requestHeaders: [],
      responseHeaders: [],
      requestBodyKind: "empty",
      requestBody: "",
      responseBodyKind: "empty",
      responseBody: "",
      error: null,
    },
  ];
}
