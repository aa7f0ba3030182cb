// Types of the test stand-in for the native side: its answers are keyed by the page's command
// names and carry each command's result type; shell operations ("plugin:…") answer any value.
import type { CommandName, CommandResult } from "../../src/commands";

export type Answer<T> = { value: T } | { error: string } | { pending: true };

export type Answers = { [C in CommandName]?: Answer<CommandResult<C>> } & {
  [operation: `plugin:${string}`]: Answer<unknown>;
};

export interface Call {
  id: number;
  cmd: CommandName | `plugin:${string}`;
  args: Record<string, unknown>;
}

export interface TestTransport {
  answers: Answers;
  calls: Call[];
  texts: string[];
  reply(cmd: Call["cmd"], reply: Answer<unknown>): void;
  replyNewest(cmd: Call["cmd"], reply: Answer<unknown>): void;
  emit(event: string, payload: unknown): void;
  count(cmd: Call["cmd"]): number;
}

declare global {
  interface Window {
    __test: TestTransport;
  }
}
