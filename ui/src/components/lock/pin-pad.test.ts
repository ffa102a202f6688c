import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import PinPad from "./pin-pad.vue";

let wrapper: VueWrapper<any>;
afterEach(() => wrapper?.unmount());

function mountPad(props: { length?: number; disabled?: boolean; modelValue?: string } = {}) {
  wrapper = mount(PinPad, {
    attachTo: document.body,
    props: {
      modelValue: "",
      ...props,
      "onUpdate:modelValue": (value: string) => wrapper.setProps({ modelValue: value }),
    },
  });
  return wrapper;
}

async function tap(keys: string) {
  for (const key of keys) {
    const button = key === "<" ? wrapper.get('[aria-label="Backspace"]') : wrapper.findAll("button").find((b) => b.text() === key)!;
    await button.trigger("click");
  }
}

async function type(keys: string, target: EventTarget = window) {
  for (const key of keys) {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: key === "<" ? "Backspace" : key, bubbles: true, cancelable: true }));
    await wrapper.vm.$nextTick();
  }
}

const filled = () => wrapper.findAll("[data-dot]").map((d) => (d.classes().includes("bg-primary") ? "●" : "○")).join("");

describe("pin-pad", () => {
  it.each([
    [4, "123456", "1234", "●●●●"],
    [6, "1234567", "123456", "●●●●●●"],
    [6, "12", "12", "●●○○○○"],
    [undefined, "1234567", "123456", "●●●●●●"],
    [undefined, "12", "12", "●●○○"],
  ])("with length %s takes %j as %j and shows %s", async (length, keys, pin, dots) => {
    mountPad({ length });
    await tap(keys);
    expect(wrapper.props("modelValue")).toBe(pin);
    expect(filled()).toBe(dots);
  });

  it.each([
    [4, "1234", [["1234"]]],
    [6, "1234", undefined],
    [6, "123456", [["123456"]]],
    [undefined, "123456", undefined],
  ])("with length %s completes on %j: %j", async (length, keys, completions) => {
    mountPad({ length });
    await tap(keys);
    expect(wrapper.emitted("complete")).toEqual(completions);
  });

  it("drops the last digit on Backspace and does nothing when empty", async () => {
    mountPad({ length: 4 });
    await tap("12<");
    expect(wrapper.props("modelValue")).toBe("1");
    await tap("<<");
    expect(wrapper.props("modelValue")).toBe("");
    expect(wrapper.emitted("update:modelValue")).toHaveLength(4);
  });

  it("takes the window's keys, but not those typed into a field", async () => {
    mountPad({ length: 5 });
    const field = document.createElement("input");
    document.body.append(field);
    await type("12<3");
    await type("9", field);
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    field.dispatchEvent(enter);
    field.remove();
    expect(wrapper.props("modelValue")).toBe("13");
    expect(wrapper.emitted("enter")).toBeUndefined();
    expect(enter.defaultPrevented).toBe(false);
  });

  it("ignores keys while disabled but still reports Enter", async () => {
    mountPad({ length: 4, disabled: true, modelValue: "12" });
    await tap("3");
    await type("4<");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(wrapper.props("modelValue")).toBe("12");
    expect(wrapper.emitted("enter")).toHaveLength(1);
  });

  it("counts the seconds of the lock message down, then drops it", async () => {
    vi.useFakeTimers();
    try {
      mountPad({ length: 4 });
      await wrapper.setProps({ error: "Too many wrong tries. Try again in 3 seconds." });
      const shown = () => wrapper.get('[role="alert"]').text();
      await vi.advanceTimersByTimeAsync(1000);
      expect(shown()).toBe("Too many wrong tries. Try again in 2 seconds.");
      await vi.advanceTimersByTimeAsync(2000);
      expect(shown()).toBe("");
      await wrapper.setProps({ error: "Wrong PIN" });
      await vi.advanceTimersByTimeAsync(5000);
      expect(shown()).toBe("Wrong PIN");
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells screen readers how many digits are entered", async () => {
    mountPad({ length: 4 });
    await tap("12");
    expect(wrapper.get('[role="status"]').text()).toBe("2 of 4 digits entered");
  });
});
