// Unicode White_Space, the ideographic and no-break spaces included.
const WHITE_SPACE =
  "\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005" +
  "\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
const EDGES = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");
const RUNS = new RegExp(`[${WHITE_SPACE}]+`, "g");

export function trimText(text: string): string {
  return text.replace(EDGES, "");
}

export function isBlank(text: string | null | undefined): boolean {
  return text == null || trimText(text) === "";
}

/** Replaces every run of white space with `by`. */
export function replaceWhiteSpace(text: string, by: string): string {
  return text.replace(RUNS, by);
}
