import { createRoot } from "react-dom/client";
import { AppShell } from "./AppShell";
import { startupTrace } from "./api/commands";
import "./styles/global.css";

startupTrace("main start");
createRoot(document.getElementById("root") as HTMLElement).render(<AppShell />);
startupTrace("main render called");
