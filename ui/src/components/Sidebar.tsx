import type { ReactNode } from "react";
import type { ViewKey } from "../api/types";
import { CaptureIcon, GearIcon, HouseIcon, PhoneIcon } from "./Icons";
import { LogoMark } from "./LogoMark";

export const navItems: { key: ViewKey; label: string; icon: ReactNode }[] = [
  { key: "onboarding", label: "首页", icon: <HouseIcon /> },
  { key: "workspace", label: "抓包", icon: <CaptureIcon /> },
  { key: "mobile", label: "移动端配置", icon: <PhoneIcon /> },
  { key: "settings", label: "设置", icon: <GearIcon /> },
];

export interface SidebarProps {
  view: ViewKey;
  updateAvailable: boolean;
  onNavigate: (view: ViewKey) => void;
}

export function Sidebar({ view, updateAvailable, onNavigate }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="brand-mark" aria-label="Drovane Capture" role="img">
        <LogoMark size={18} />
      </div>
      <nav className="nav" aria-label="主导航">
        {navItems.map((item) => (
          <button
            key={item.key}
            type="button"
            className={`nav-button${view === item.key ? " active" : ""}`}
            aria-label={item.label}
            title={item.label}
            aria-current={view === item.key ? "page" : undefined}
            onClick={() => onNavigate(item.key)}
          >
            {item.icon}
            {item.key === "settings" && updateAvailable && <span className="update-dot" aria-hidden="true" />}
          </button>
        ))}
      </nav>
    </aside>
  );
}
