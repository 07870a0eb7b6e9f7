// The certificate download address as a QR code in SVG markup.
import QRCode from "qrcode";

export const QR_OPTIONS = {
  type: "svg",
  errorCorrectionLevel: "M",
  margin: 2,
  width: 180,
  color: { dark: "#111827", light: "#ffffff" },
} as const;

const ACCESSIBLE_ATTRIBUTES = 'role="img" aria-label="证书下载二维码"';

/** Announces the image to assistive technology: the attributes go right after the tag name. */
export function labelSvg(markup: string): string {
  return markup.replace("<svg ", `<svg ${ACCESSIBLE_ATTRIBUTES} `);
}

export async function certificateQrSvg(certUrl: string): Promise<string> {
  return labelSvg(await QRCode.toString(certUrl, QR_OPTIONS));
}
