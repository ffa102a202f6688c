import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { mount, type VueWrapper } from "@vue/test-utils";
import { useHotkeys } from "./use-hotkeys";

let wrapper: VueWrapper;
afterEach(() => wrapper?.unmount());

function press(key: string) {
  const event = new KeyboardEvent("keydown", { key, cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("useHotkeys", () => {
  it("runs the named key's handler and keeps other keys untouched, not while paused or unmounted", () => {
    const charge = vi.fn();
    let paused = false;
    wrapper = mount(defineComponent({ setup: () => (useHotkeys({ F9: charge }, () => paused), () => h("div")) }));
    expect(press("F9")).toBe(true);
    expect(press("F2")).toBe(false);
    paused = true;
    expect(press("F9")).toBe(false);
    wrapper.unmount();
    paused = false;
    press("F9");
    expect(charge).toHaveBeenCalledTimes(1);
  });
});
