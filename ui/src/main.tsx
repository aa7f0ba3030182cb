import { createRoot } from "react-dom/client";
import "./styles.css";
import { ErrorBoundary } from "./views/ErrorBoundary";
import { IndicatorView } from "./views/IndicatorView";
import { HidePanelButton, SettingsView } from "./views/SettingsView";
import { TrayMenuView } from "./views/TrayMenuView";

/** The settings card when its view failed to render: it says so and can still be hidden. */
function SettingsFallback() {
  return (
    <main className="settings-window">
      <header className="panel-window-header">
        <span className="panel-header-main settings-status-control">
          <span className="settings-status-text">设置无法显示</span>
        </span>
        <div className="panel-header-actions">
          <HidePanelButton />
        </div>
      </header>
    </main>
  );
}

function chooseView() {
  const view = new URLSearchParams(window.location.search).get("window");
  // The overlay and the menu draw nothing when they fail; the native side hides both windows.
  if (view === "indicator")
    return (
      <ErrorBoundary part="indicator view" fallback={null}>
        <IndicatorView />
      </ErrorBoundary>
    );
  if (view === "tray-menu")
    return (
      <ErrorBoundary part="tray-menu view" fallback={null}>
        <TrayMenuView />
      </ErrorBoundary>
    );
  return (
    <ErrorBoundary part="settings view" fallback={<SettingsFallback />}>
      <SettingsView />
    </ErrorBoundary>
  );
}

const root = document.getElementById("root");
if (root) createRoot(root).render(chooseView());
