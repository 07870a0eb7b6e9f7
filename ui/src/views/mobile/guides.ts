// Step lists for trusting the CA certificate on each phone system.
export type Platform = "ios" | "android";

export interface PlatformGuide {
  tab: string;
  title: string;
  steps: string[];
  note: string;
}

export const GUIDES: Record<Platform, PlatformGuide> = {
  ios: {
    tab: "iOS 步骤",
    title: "iOS / iPadOS 证书信任步骤",
    steps: [
      "扫码或用 Safari 打开证书地址，允许下载描述文件。",
      "打开「设置」顶部的“已下载描述文件”，安装 Drovane Capture CA。",
      "进入「设置」→「通用」→「关于本机」→「证书信任设置」。",
      "开启 Drovane Capture CA 的完全信任，然后返回应用刷新请求。",
    ],
    note: "iOS 必须完成“证书信任设置”里的完全信任，仅安装描述文件还不能解密 HTTPS。",
  },
  android: {
    tab: "Android 步骤",
    title: "Android 证书安装步骤",
    steps: [
      "扫码或用浏览器打开证书地址，下载 CA 证书文件。",
      "在系统设置中搜索「安装证书」或进入「安全」→「加密与凭据」。",
      "选择“CA 证书”并安装下载的 Drovane Capture CA。",
      "如需抓取 App 流量，请确认该 App 允许用户安装的 CA 证书。",
    ],
    note: "Android 7 及以上的部分 App 默认不信任用户 CA；遇到证书固定或网络安全配置限制时无法解密。",
  },
};

export const PLATFORMS: Platform[] = ["ios", "android"];
