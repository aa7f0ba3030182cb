/// <reference types="node" />
// The page's command table holds exactly the commands of the native table. The native names come
// from a run of the application's own test, which the native build's test list makes before this
// one; run on its own, without them, the test is skipped.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_TABLE } from "../../src/commands";

const nativeNames = process.env.KESTROVA_NATIVE_COMMANDS;

describe.skipIf(!nativeNames)("command table", () => {
  it("names every native command and no other", () => {
    const native: string[] = JSON.parse(readFileSync(nativeNames ?? "", "utf8"));
    const page = Object.keys(COMMAND_TABLE);
    expect(native.length).toBeGreaterThan(0);
    expect({
      missingInPage: native.filter((name) => !page.includes(name)),
      missingInNative: page.filter((name) => !native.includes(name)),
    }).toEqual({ missingInPage: [], missingInNative: [] });
  });
});
