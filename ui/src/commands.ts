// The program's native commands, each with its arguments and its result: the one place their names
// are written. The page calls them through `commands`; test stand-ins key their answers by the same
// names and types. The native side has the same table; a test compares the two lists of names.
import { invoke } from "./bridge";
import type {
  AiSettings,
  ApiKeyCheckResult,
  AudioInputDevice,
  AudioPreferences,
  LatestRelease,
  SecretStatus,
  UsagePeriod,
  UsageSummary,
  VoiceInputStatus,
} from "./types";

type NoArgs = Record<never, never>;

/** A command's types, carried by the table entry, and how its call is made. */
interface Command<Args, Result> {
  /** The reply may take longer than the bridge's time limit. */
  readonly untimed?: true;
  readonly types?: (args: Args) => Result;
}

function command<Args, Result>(options: { untimed?: true } = {}): Command<Args, Result> {
  return options;
}

export const COMMAND_TABLE = {
  get_hotkey: command<NoArgs, string>(),
  set_hotkey: command<{ value: string }, string>(),
  test_hotkey_conflict: command<{ value: string }, boolean>(),
  set_secret: command<{ name: string; value: string }, null>(),
  clear_secret: command<{ name: string }, null>(),
  get_secret_status: command<{ name: string }, SecretStatus>(),
  get_secret_value_for_edit: command<{ name: string }, string>(),
  get_ai_settings: command<NoArgs, AiSettings>(),
  set_ai_settings: command<{ settings: AiSettings }, AiSettings>(),
  get_audio_preferences: command<NoArgs, AudioPreferences>(),
  set_audio_preferences: command<{ preferences: AudioPreferences }, AudioPreferences>(),
  get_startup_hidden_panel: command<NoArgs, boolean>(),
  set_startup_hidden_panel: command<{ enabled: boolean }, boolean>(),
  list_audio_input_devices: command<NoArgs, AudioInputDevice[]>(),
  microphone_test_start: command<NoArgs, null>(),
  microphone_test_stop: command<NoArgs, null>(),
  report_microphone_test_result: command<{ heard: boolean }, boolean>(),
  sync_voice_health_status: command<{ status: string }, null>(),
  // A call that stops a recording answers only after the whole voice input.
  voice_input_toggle: command<NoArgs, VoiceInputStatus>({ untimed: true }),
  voice_input_cancel: command<NoArgs, VoiceInputStatus>(),
  voice_input_get_status: command<NoArgs, VoiceInputStatus>(),
  validate_asr_api_key: command<NoArgs, ApiKeyCheckResult>(),
  get_usage_summary: command<{ period: UsagePeriod }, UsageSummary>(),
  export_paste_diagnostics: command<NoArgs, string>(),
  check_latest_release: command<NoArgs, LatestRelease>(),
  preview_indicator: command<NoArgs, null>(),
  resize_settings_window: command<{ height: number }, null>(),
  dismiss_settings_window: command<NoArgs, null>(),
  tray_menu_open_settings: command<NoArgs, null>(),
  hide_tray_menu_window: command<NoArgs, null>(),
  tray_menu_quit: command<NoArgs, null>(),
};

type Table = typeof COMMAND_TABLE;
export type CommandName = keyof Table;
export type CommandArgs<C extends CommandName> = Table[C] extends Command<infer Args, unknown> ? Args : never;
export type CommandResult<C extends CommandName> = Table[C] extends Command<never, infer Result> ? Result : never;

type Call<C extends CommandName> = [keyof CommandArgs<C>] extends [never]
  ? () => Promise<CommandResult<C>>
  : (args: CommandArgs<C>) => Promise<CommandResult<C>>;

function call<C extends CommandName>(name: C): Call<C> {
  const entry: { untimed?: true } = COMMAND_TABLE[name];
  const untimed = entry.untimed === true;
  return ((args: Record<string, unknown> = {}) => invoke(name, args, { untimed })) as Call<C>;
}

type Commands = { [C in CommandName]: Call<C> };

/** One function per command; each rejects with the native error text. */
export const commands = Object.fromEntries(
  (Object.keys(COMMAND_TABLE) as CommandName[]).map((name) => [name, call(name)]),
) as Commands;
