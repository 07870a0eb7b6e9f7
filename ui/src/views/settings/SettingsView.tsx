import type { SettingsViewProps } from "../props";

export function SettingsView({ initialSection }: SettingsViewProps) {
  return <div data-section={initialSection} />;
}
