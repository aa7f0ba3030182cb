import { failure_cause } from "./status";

const NUMERIC_VERSION = /^v?(\d+(?:\.\d+)*)$/;

function numeric_parts(version: string): number[] | null {
  const match = NUMERIC_VERSION.exec(version);
  return match ? match[1].split(".").map(Number) : null;
}

function strip_one_v(version: string): string {
  return version.startsWith("v") ? version.slice(1) : version;
}

/** Whether the manifest names a newer release than the running one. */
export function is_newer_release(manifestVersion: string, appVersion: string): boolean {
  if (manifestVersion === "") return false;
  const latest = numeric_parts(manifestVersion);
  const current = numeric_parts(appVersion);
  if (latest && current) {
    const length = Math.max(latest.length, current.length);
    for (let i = 0; i < length; i++) {
      const a = latest[i] ?? 0;
      const b = current[i] ?? 0;
      if (a !== b) return a > b;
    }
    return false;
  }
  return manifestVersion !== strip_one_v(appVersion);
}

/** The result text of the update button. */
export function update_check_text(
  release: { ok?: unknown; version?: unknown } | null,
  appVersion: string,
): string {
  if (!release || release.ok !== true) return "检查失败";
  const version = typeof release.version === "string" ? release.version : "";
  return is_newer_release(version, appVersion) ? "发现新版本" : "已是最新版";
}

/** Why an update check failed: the cause of the command's error, or that the manifest said not ok. */
export function update_failure_cause(release: { ok?: unknown } | null, error: string): string {
  if (release && release.ok !== true) return "版本信息不可用";
  const cause = failure_cause(error);
  return cause === "" ? "未知错误" : cause;
}

/** The update button's accessible name: its result text, with the cause of a failure. */
export function update_button_label(text: string | null, cause: string | null): string {
  if (text === null) return "检查更新";
  return cause === null ? text : `${text}：${cause}`;
}

/** The version label: one leading "v" removed, trimmed, shown with a "v". */
export function version_label(appVersion: string): string {
  const bare = strip_one_v(appVersion).trim();
  return bare === "" ? "" : `v${bare}`;
}
