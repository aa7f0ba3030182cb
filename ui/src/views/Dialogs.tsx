import { useLayoutEffect, useRef } from "react";
import type { ReactNode } from "react";
import { automatic_device_name, lit_level_bars } from "../logic/microphone";
import { update_button_label, version_label } from "../logic/release";
import { format_count, format_minutes, format_money } from "../logic/usage";
import type { DialogName, SettingsModel, SettingsState } from "../settings/model";
import type { UsagePeriod, UsageSummary } from "../types";
import { ErrorBoundary } from "./ErrorBoundary";
import { InfoIcon } from "./icons";

interface FrameProps {
  title: string;
  closeLabel: string;
  boxClass: string;
  overlayClass?: string;
  busy?: boolean;
  onClose: () => void;
  onOutside?: () => void;
  children: ReactNode;
}

function DialogFrame({ title, closeLabel, boxClass, overlayClass, busy, onClose, onOutside, children }: FrameProps) {
  return (
    <div
      className={`settings-info-modal${overlayClass ? ` ${overlayClass}` : ""}`}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) {
          event.preventDefault();
          onOutside?.();
        }
      }}
    >
      <div className={boxClass} role="dialog" aria-modal="true" aria-label={title} aria-busy={busy || undefined}>
        <div className="settings-info-header">
          <span className="settings-info-title">{title}</span>
          <button type="button" className="settings-info-close" aria-label={closeLabel} onClick={onClose}>
            <span className="settings-info-close-icon" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

const DIALOG_FRAMES: Record<DialogName, { title: string; closeLabel: string; boxClass: string; overlayClass?: string }> = {
  microphone: { title: "麦克风", closeLabel: "关闭麦克风选择", boxClass: "settings-microphone-dialog" },
  usage: {
    title: "用量统计",
    closeLabel: "关闭用量统计",
    boxClass: "settings-info-dialog settings-usage-dialog",
    overlayClass: "settings-usage-modal",
  },
  rule: { title: "输出规则", closeLabel: "关闭输出规则", boxClass: "settings-info-dialog settings-rule-dialog" },
  info: { title: "使用说明", closeLabel: "关闭说明", boxClass: "settings-info-dialog" },
};

function LevelBars({ level }: { level: number }) {
  const lit = lit_level_bars(level);
  return (
    <span className="settings-microphone-level-bars" aria-hidden="true">
      {Array.from({ length: 6 }, (_, i) => (
        <span key={i} className={`settings-microphone-level-bar${i < lit ? " active" : ""}`} />
      ))}
    </span>
  );
}

function MicrophoneDialog({ model, state }: { model: SettingsModel; state: SettingsState }) {
  const preferred = state.audio.inputDeviceName;
  const options: { key: string; name: string; hint: string; value: string | null; chosen: boolean }[] = [
    {
      key: "auto",
      name: automatic_device_name(state.devices),
      hint: "使用系统默认麦克风",
      value: null,
      chosen: preferred === null || preferred === "",
    },
    ...state.devices.map((device, i) => ({
      key: `${i}:${device.id}`,
      name: device.name,
      hint: device.isDefault ? "系统默认麦克风" : "输入设备",
      value: device.name,
      chosen: preferred === device.name,
    })),
  ];
  const close = () => model.closeMicrophoneDialog();
  return (
    <DialogFrame {...DIALOG_FRAMES.microphone} onClose={close} onOutside={close}>
      <div className="settings-microphone-options">
        {options.map((option) => (
          <button
            key={option.key}
            type="button"
            className={`settings-microphone-option${option.chosen ? " active" : ""}`}
            aria-pressed={option.chosen}
            onClick={() => model.chooseDevice(option.value)}
          >
            <span className="settings-microphone-option-text">
              <span className="settings-microphone-option-name">{option.name}</span>
              <span className="settings-microphone-option-hint">{option.hint}</span>
            </span>
            {option.chosen && <LevelBars level={state.level} />}
          </button>
        ))}
      </div>
    </DialogFrame>
  );
}

const PERIODS: { period: UsagePeriod; label: string }[] = [
  { period: "today", label: "今日" },
  { period: "month", label: "本月" },
  { period: "all", label: "累计" },
];

function UsagePanel({ summary, period, loading }: { summary: UsageSummary; period: UsagePeriod; loading: boolean }) {
  const periodLabel = PERIODS.find((entry) => entry.period === period)?.label ?? "";
  const callsTooltip = `PLUS ${format_count(summary.plusCalls)} · FLASH ${format_count(summary.flashCalls)}`;
  const calls = format_count(summary.callCount);
  const polishTooltip = `qwen-plus ${format_count(summary.plusCalls)} · qwen-flash ${format_count(summary.flashCalls)}`;
  const rows = [
    {
      heading: `语音识别 · ${format_minutes(summary.audioMs)}`,
      amount: format_money(summary.asrCostCny),
      tooltip: "qwen3-asr-flash",
    },
    {
      heading: `文本整理 · ${format_count(summary.totalTokens)} tokens`,
      amount: format_money(summary.polishCostCny),
      tooltip: polishTooltip,
    },
  ];
  return (
    <div className={`settings-usage-panel${loading ? " loading" : ""}`}>
      <div className="settings-usage-receipt-card" aria-label="用量摘要">
        <div className="settings-usage-total">
          <span className="settings-usage-total-label">{periodLabel}估算费用</span>
          <span className="settings-usage-total-value">{format_money(summary.totalCostCny)}</span>
        </div>
        <div className="settings-usage-metrics" aria-label="语音时长、输出字数、调用次数">
          <div className="settings-usage-metric">
            <span className="settings-usage-metric-label">语音时长</span>
            <span className="settings-usage-metric-value">{format_minutes(summary.audioMs)}</span>
          </div>
          <div className="settings-usage-metric">
            <span className="settings-usage-metric-label">输出字数</span>
            <span className="settings-usage-metric-value">{format_count(summary.outputChars)} 字</span>
          </div>
          <div
            className="settings-usage-metric settings-usage-calls settings-tooltip-trigger"
            data-tooltip={callsTooltip}
            aria-label={`调用次数，${calls} 次，${callsTooltip}`}
          >
            <span className="settings-usage-metric-label">调用次数</span>
            <span className="settings-usage-metric-value">{calls} 次</span>
          </div>
        </div>
      </div>
      <div className="settings-usage-cost-list" aria-label="费用明细">
        {rows.map((row) => (
          <div key={row.tooltip} className="settings-usage-cost-row" aria-label={`${row.heading}，${row.tooltip}`}>
            <span className="settings-usage-cost-heading settings-tooltip-trigger" data-tooltip={row.tooltip}>
              <span className="settings-usage-cost-heading-text">{row.heading}</span>
            </span>
            <span className="settings-usage-cost-amount">{row.amount}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

// Each new summary gets a fresh try at rendering.
const summaryKeys = new WeakMap<object, number>();
let nextSummaryKey = 0;
function usageKey(summary: UsageSummary): number {
  let key = summaryKeys.get(summary);
  if (key === undefined) summaryKeys.set(summary, (key = ++nextSummaryKey));
  return key;
}

function UsageDialog({ model, state }: { model: SettingsModel; state: SettingsState }) {
  const { usageSummary: summary, usageLoading: loading, usagePeriod: period } = state;
  return (
    <DialogFrame
      {...DIALOG_FRAMES.usage}
      busy={loading}
      onClose={() => model.openDialog(null)}
    >
      <div className="settings-usage-content">
        <div className={`settings-usage-tabs ${period}`} role="tablist" aria-label="用量统计周期">
          <span className="settings-usage-tab-indicator" aria-hidden="true" />
          {PERIODS.map((entry) => (
            <button
              key={entry.period}
              type="button"
              role="tab"
              aria-selected={entry.period === period}
              className={`settings-usage-tab${entry.period === period ? " active" : ""}`}
              onClick={() => model.selectUsagePeriod(entry.period)}
            >
              {entry.label}
            </button>
          ))}
        </div>
        {summary ? (
          <ErrorBoundary
            key={usageKey(summary)}
            part="usage summary"
            fallback={<div className="settings-usage-empty">{FALLBACK_TEXT}</div>}
          >
            <UsagePanel summary={summary} period={period} loading={loading} />
          </ErrorBoundary>
        ) : (
          <div className="settings-usage-empty">{loading ? "加载中" : "暂无记录"}</div>
        )}
        <p className="settings-usage-note">
          <InfoIcon />
          <span>仅本机估算，实际账单以服务商为准。</span>
        </p>
      </div>
    </DialogFrame>
  );
}

function RuleDialog({ model, state }: { model: SettingsModel; state: SettingsState }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    // The scroll height leaves out the borders, which the border-box height includes.
    const style = getComputedStyle(element);
    const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    element.style.height = `${element.scrollHeight + borders}px`;
  }, [state.ruleText]);
  const flash = state.aiSettings.polishModel === "qwen-flash";
  const close = () => model.closeRuleDialog();
  return (
    <DialogFrame {...DIALOG_FRAMES.rule} onClose={close} onOutside={close}>
      <div className="settings-rule-content">
        <textarea
          ref={area}
          className="settings-input settings-textarea settings-rule-textarea"
          aria-label="输出规则"
          value={state.ruleText}
          onChange={(event) => model.setRuleText(event.target.value)}
        />
        <div className="settings-rule-actions">
          <button
            type="button"
            className={`settings-polish-toggle ${flash ? "flash" : "plus"} settings-tooltip-trigger`}
            aria-label="切换整理模型"
            aria-pressed={flash}
            data-tooltip={flash ? "省钱优先" : "质量优先"}
            onClick={() => model.togglePolishModel()}
          >
            <span className="settings-polish-thumb" aria-hidden="true" />
            <span className="settings-polish-label settings-polish-label--plus">PLUS</span>
            <span className="settings-polish-label settings-polish-label--flash">FLASH</span>
          </button>
          <button type="button" className="settings-rule-restore" onClick={() => model.restoreDefaultRule()}>
            恢复默认
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

function InfoDialog({ model, state }: { model: SettingsModel; state: SettingsState }) {
  const close = () => model.openDialog(null);
  const lines: [string, ReactNode][] = [
    ["快速上手：", "填入 Qwen API Key。选择麦克风。按触发键开始和结束。"],
    ["隐私说明：", "API Key 仅保存在本机。录音和文本会发送到你配置的 Qwen 服务用于识别和整理，不会上传到 Kestrova 服务器。"],
    ["状态说明：", "绿色可用。橙色请处理。灰色待配置。红色是错误。"],
    [
      "输出规范：",
      <>
        默认清理口头语和重复表达。需要时可
        <button type="button" className="settings-info-inline-link" onClick={() => model.openDialog("rule")}>
          编辑输出规则
        </button>
        。
      </>,
    ],
  ];
  return (
    <DialogFrame {...DIALOG_FRAMES.info} onClose={close} onOutside={close}>
      <div className="settings-info-content">
        {lines.map(([label, text]) => (
          <p key={label} className="settings-info-line">
            <strong>{label}</strong>
            {text}
          </p>
        ))}
        <div className="settings-info-about">
          <span className="settings-info-version-label">{version_label(state.appVersion)}</span>
          <button
            type="button"
            className="settings-info-update-button"
            aria-label={update_button_label(state.updateText, state.updateCause)}
            title={state.updateCause === null ? undefined : update_button_label(state.updateText, state.updateCause)}
            disabled={state.updateRunning}
            onClick={() => model.checkUpdate()}
          >
            <span className="settings-info-update-status">{state.updateText ?? "检查更新"}</span>
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

const px = (value: string) => parseFloat(value) || 0;

/** The height the open dialog needs in the card: its overlay's spacing and the box at its natural
 * height (the box's parts never stretch, so this does not depend on the card's own height). */
export function dialog_needed_height(card: Element): number {
  const overlay = card.querySelector(".settings-info-modal");
  const box = overlay?.querySelector('[role="dialog"]');
  if (!overlay || !box) return 0;
  const outer = getComputedStyle(overlay);
  const inner = getComputedStyle(box);
  let height =
    px(outer.paddingTop) +
    px(outer.paddingBottom) +
    px(inner.borderTopWidth) +
    px(inner.borderBottomWidth) +
    px(inner.paddingTop) +
    px(inner.paddingBottom);
  for (const part of box.children) {
    const style = getComputedStyle(part);
    height += part.getBoundingClientRect().height + px(style.marginTop) + px(style.marginBottom);
  }
  return height;
}

export const FALLBACK_TEXT = "内容无法显示";

function closeDialog(model: SettingsModel, dialog: DialogName) {
  if (dialog === "microphone") model.closeMicrophoneDialog();
  else if (dialog === "rule") model.closeRuleDialog();
  else model.openDialog(null);
}

/** A dialog that failed to render: its frame, so it can still be closed as usual. */
function DialogFallback({ model, dialog }: { model: SettingsModel; dialog: DialogName }) {
  const close = () => closeDialog(model, dialog);
  return (
    <DialogFrame {...DIALOG_FRAMES[dialog]} onClose={close} onOutside={dialog === "usage" ? undefined : close}>
      <div className="settings-dialog-fallback">{FALLBACK_TEXT}</div>
    </DialogFrame>
  );
}

function DialogContent({ model, state, dialog }: { model: SettingsModel; state: SettingsState; dialog: DialogName }) {
  switch (dialog) {
    case "microphone":
      return <MicrophoneDialog model={model} state={state} />;
    case "usage":
      return <UsageDialog model={model} state={state} />;
    case "rule":
      return <RuleDialog model={model} state={state} />;
    case "info":
      return <InfoDialog model={model} state={state} />;
  }
}

export function Dialogs({ model, state }: { model: SettingsModel; state: SettingsState }) {
  const dialog = state.dialog;
  if (dialog === null) return null;
  // Keyed by the dialog, so each opening tries it afresh.
  return (
    <ErrorBoundary key={dialog} part={`${dialog} dialog`} fallback={<DialogFallback model={model} dialog={dialog} />}>
      <DialogContent model={model} state={state} dialog={dialog} />
    </ErrorBoundary>
  );
}
