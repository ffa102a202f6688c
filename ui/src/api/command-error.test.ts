import { describe, expect, it } from "vitest";
import { CommandError, toCommandError } from "./command-error";

describe("toCommandError", () => {
  const fields = { sale_prefix: "Use 1 to 6 letters or digits" };
  it.each([
    ["a plain text", "invalid args `pin` for command `unlock`", ["invalid args `pin` for command `unlock`", "error", {}]],
    [
      "a validation payload",
      { kind: "validation", message: "Please fix the highlighted fields", fields },
      ["Please fix the highlighted fields", "validation", fields],
    ],
    ["a payload without kind and fields", { message: "Not found" }, ["Not found", "error", {}]],
    ["a payload with null kind and fields", { message: "Not found", kind: null, fields: null }, ["Not found", "error", {}]],
    ["a platform error", new TypeError("Failed to fetch"), ["Failed to fetch", "error", {}]],
    ["null", null, ["Something went wrong", "error", {}]],
    ["undefined", undefined, ["Something went wrong", "error", {}]],
    ["a number", 42, ["Something went wrong", "error", {}]],
    ["an empty object", {}, ["Something went wrong", "error", {}]],
  ])("turns %s into a CommandError", (_, input, [message, kind, expectedFields]) => {
    const error = toCommandError(input);
    expect(error).toBeInstanceOf(CommandError);
    expect([error.message, error.kind, error.fields]).toEqual([message, kind, expectedFields]);
  });

  it("hands a CommandError back unchanged", () => {
    const error = new CommandError("Wrong PIN", "validation", { pin: "Wrong PIN" });
    expect(toCommandError(error)).toBe(error);
  });
});
