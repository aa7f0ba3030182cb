import { useEffect } from "react";
import { shell } from "../bridge";
import { commands } from "../commands";

const ignore = () => undefined;

export function TrayMenuView() {
  useEffect(() => {
    return shell.onFocusChanged((focused) => {
      if (!focused) commands.hide_tray_menu_window().catch(ignore);
    });
  }, []);

  return (
    <main className="tray-menu-window">
      <button type="button" className="tray-menu-item" onClick={() => commands.tray_menu_open_settings().catch(ignore)}>
        设置中心
      </button>
      <button type="button" className="tray-menu-item" onClick={() => commands.tray_menu_quit().catch(ignore)}>
        退出
      </button>
    </main>
  );
}
