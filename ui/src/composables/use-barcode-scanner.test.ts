import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import { useBarcodeScanner } from "./use-barcode-scanner";

let wrapper: VueWrapper;
let codes: string[];
let field: HTMLInputElement;
let fieldInputs: number;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["performance", "Date"] });
  vi.advanceTimersByTime(1000);
  codes = [];
  fieldInputs = 0;
  field = document.createElement("input");
  field.addEventListener("input", () => fieldInputs++);
  document.body.append(field);
  field.focus();
  const Host = defineComponent({
    setup() {
      useBarcodeScanner((code) => codes.push(code));
      return () => h("div");
    },
  });
  wrapper = mount(Host, { attachTo: document.body });
});

afterEach(() => {
  wrapper.unmount();
  field.remove();
  vi.useRealTimers();
});

/** Types each key into the focused field as a browser would, `gap` ms apart; answers whether Enter went through. */
function type(keys: (string | KeyboardEventInit)[], gap: number): boolean {
  let lastWentThrough = true;
  for (const key of keys) {
    vi.advanceTimersByTime(gap);
    const init = typeof key === "string" ? { key } : key;
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    lastWentThrough = field.dispatchEvent(event);
    if (lastWentThrough && init.key!.length === 1 && !init.ctrlKey) field.value += init.key;
  }
  return lastWentThrough;
}

const digits = (text: string) => [...text];

describe("the keyboard-wedge scanner", () => {
  it("takes 13 digits 10 ms apart and Enter as a scan: the field loses them, Enter is held back", () => {
    field.value = "ab";
    const enterWentThrough = type([...digits("4006381333931"), "Enter"], 10);
    expect(codes).toEqual(["4006381333931"]);
    expect(enterWentThrough).toBe(false);
    expect(field.value).toBe("ab");
    expect(fieldInputs).toBe(1);
  });

  it.each([
    ["four keys at a person's pace", digits("1234"), 120],
    ["three fast keys", digits("123"), 10],
    ["four keys 40 ms apart", digits("1234"), 40],
  ])("is no scan with %s: Enter goes through and the field keeps the text", (_case, keys, gap) => {
    const enterWentThrough = type([...keys, "Enter"], gap);
    expect(codes).toEqual([]);
    expect(enterWentThrough).toBe(true);
    expect(field.value).toBe(keys.join(""));
  });

  it("starts the collection afresh after a 40 ms pause", () => {
    type(digits("99"), 10);
    type(digits("1234"), 40);
    type(["5", "6", "7", "8", "Tab"], 10);
    expect(codes).toEqual(["45678"]);
  });

  it("measures gaps by when keys were pressed: a page stalled 150 ms inside a burst does not split it", () => {
    const pressedAt = performance.now();
    const keys = [...digits("5000112637922"), "Enter"].map((key, i) => {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      Object.defineProperty(event, "timeStamp", { value: pressedAt + 8 * i });
      return event;
    });
    const handle = (event: KeyboardEvent) => {
      if (field.dispatchEvent(event) && event.key.length === 1) field.value += event.key;
    };
    keys.slice(0, 4).forEach(handle);
    vi.advanceTimersByTime(150);
    keys.slice(4).forEach(handle);
    expect(codes).toEqual(["5000112637922"]);
    expect(field.value).toBe("");
  });

  it("leaves fast typing in a dialog's field to the field", () => {
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    document.body.append(dialog);
    dialog.append(field);
    field.focus();
    const enterWentThrough = type([..."0,39", "Enter"], 8);
    dialog.remove();
    expect(codes).toEqual([]);
    expect(enterWentThrough).toBe(true);
    expect(field.value).toBe("0,39");
  });

  it.each([
    ["Ctrl held", { key: "c", ctrlKey: true }],
    ["an arrow key", { key: "ArrowLeft" }],
  ])("forgets a burst interrupted by %s", (_case, interruption) => {
    type([...digits("123"), interruption, "4", "5", "6", "Enter"], 10);
    expect(codes).toEqual([]);
  });
});
