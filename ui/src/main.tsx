import { createRoot } from "react-dom/client";
import "./styles.css";
import { IndicatorView } from "./views/IndicatorView";
import { SettingsView } from "./views/SettingsView";
import { TrayMenuView } from "./views/TrayMenuView";

function chooseView() {
  const view = new URLSearchParams(window.location.search).get("window");
  if (view === "indicator") return <IndicatorView />;
  if (view === "tray-menu") return <TrayMenuView />;
  return <SettingsView />;
}

const root = document.getElementById("root");
if (root) createRoot(root).render(chooseView());
