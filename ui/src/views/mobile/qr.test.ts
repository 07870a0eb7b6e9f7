import jsQR from "jsqr";
import QRCode from "qrcode";
import { describe, expect, it } from "vitest";
import { certificateQrSvg, labelSvg } from "./qr";

// Reads the dark modules back out of the encoder's SVG: one path of
// "M x y h n" / "m dx dy h n" runs, each on the half row y + 0.5.
function darkModules(svg: string): { size: number; dark: Set<string> } {
  const viewBox = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  const path = /<path stroke="#111827" d="([^"]+)"/.exec(svg);
  if (!viewBox || !path) throw new Error("unexpected SVG shape");
  const dark = new Set<string>();
  let x = 0;
  let y = 0;
  for (const [, command, args] of path[1].matchAll(/([MmHh])([^MmHh]*)/g)) {
    const numbers = args.trim().split(/[\s,]+/).filter(Boolean).map(Number);
    if (command === "M") [x, y] = numbers;
    else if (command === "m") [x, y] = [x + numbers[0], y + numbers[1]];
    else {
      const length = command === "h" ? numbers[0] : numbers[0] - x;
      for (let i = 0; i < length; i++) dark.add(`${x + i},${Math.floor(y)}`);
      x += length;
    }
  }
  return { size: Number(viewBox[1]), dark };
}

function rasterise({ size, dark }: { size: number; dark: Set<string> }, scale: number) {
  const width = size * scale;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  for (let py = 0; py < width; py++) {
    for (let px = 0; px < width; px++) {
      if (!dark.has(`${Math.floor(px / scale)},${Math.floor(py / scale)}`)) continue;
      const at = (py * width + px) * 4;
      pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
    }
  }
  return { pixels, width };
}

describe("certificate QR code", () => {
  it("labels the image right after the tag name, once", () => {
    const markup = '<svg xmlns="http://www.w3.org/2000/svg" width="180"><path d="M0 0"/></svg>';
    expect(labelSvg(markup)).toBe(
      '<svg role="img" aria-label="证书下载二维码" xmlns="http://www.w3.org/2000/svg" width="180"><path d="M0 0"/></svg>',
    );
  });

  it.each([
    "http://192.168.1.100:8899/cert",
    "http://[fe80::1]:8899/cert",
    `http://very-long-host-name.${"sub.".repeat(20)}example.lan:65535/cert`,
  ])("encodes %s at level M with a two-module quiet zone, 180 px, in the two colours", async (certUrl) => {
    const svg = await certificateQrSvg(certUrl);
    expect(svg.startsWith('<svg role="img" aria-label="证书下载二维码" xmlns=')).toBe(true);
    expect(svg).toContain('width="180" height="180"');
    expect(svg).toContain('<path fill="#ffffff"');

    const modules = darkModules(svg);
    const reference = QRCode.create(certUrl, { errorCorrectionLevel: "M" }).modules;
    expect(modules.size).toBe(reference.size + 4);
    for (let row = 0; row < reference.size; row++) {
      for (let col = 0; col < reference.size; col++) {
        expect(modules.dark.has(`${col + 2},${row + 2}`)).toBe(Boolean(reference.get(row, col)));
      }
    }

    const { pixels, width } = rasterise(modules, 6);
    expect(jsQR(pixels, width, width)?.data).toBe(certUrl);
  });
});
