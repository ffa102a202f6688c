import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import { nextTick } from "vue";
import ResetModal from "./reset-modal.vue";

let wrapper: VueWrapper | undefined;

beforeEach(() => {
  // The dialog watches its panel's size; jsdom has no layout to report.
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  wrapper?.unmount();
  vi.unstubAllGlobals();
});

function resetButton() {
  return [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Reset"))!;
}

describe("the reset dialog", () => {
  it.each([
    ["RESET", true],
    ["  reset ", true],
    ["Reset", true],
    ["RESETS", false],
    ["RE SET", false],
    ["", false],
  ])("with %j typed, the reset button is enabled: %s", async (typed, enabled) => {
    wrapper = mount(ResetModal, { props: { open: true }, attachTo: document.body });
    await nextTick();
    const input = document.querySelector<HTMLInputElement>('input[placeholder="RESET"]')!;
    input.value = typed;
    input.dispatchEvent(new Event("input"));
    await nextTick();
    expect(resetButton().textContent?.trim()).toBe("Reset without backup");
    expect(resetButton().disabled).toBe(!enabled);
  });
});
