import { describe, expect, it } from "vitest";
import { sizeText } from "./size-text";

describe("sizeText", () => {
  it.each([
    [0, "0 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_400_000, "5.1 MB"],
  ])("shows %i bytes as %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
