import { afterEach, describe, expect, it } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import PinSetup from "./pin-setup.vue";

let wrapper: VueWrapper<any>;
afterEach(() => wrapper?.unmount());

async function press(...keys: string[]) {
  for (const key of keys) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key }));
    await wrapper.vm.$nextTick();
  }
}
const typeDigits = (digits: string) => press(...digits);
const next = () => wrapper.findAll("button").find((b) => b.text() === "Next")!;
const heading = () => wrapper.get("h3").text();

describe("pin-setup", () => {
  it("sends the PIN once it was entered the same way twice", async () => {
    wrapper = mount(PinSetup, { attachTo: document.body });
    await typeDigits("02468");
    await next().trigger("click");
    expect(heading()).toBe("Enter the PIN again");
    expect(wrapper.findAll("[data-dot]")).toHaveLength(5);
    await typeDigits("02468");
    expect(wrapper.emitted("done")).toEqual([["02468"]]);
  });

  it("starts over with a message when the two entries differ", async () => {
    wrapper = mount(PinSetup, { attachTo: document.body });
    await typeDigits("1234");
    await press("Enter");
    await typeDigits("1235");
    expect(heading()).toBe("Choose a 4 to 6 digit PIN");
    expect(wrapper.get('[role="alert"]').text()).toBe("The PINs didn't match. Try again.");
    expect(wrapper.findAll("[data-dot].bg-primary")).toHaveLength(0);
    expect(wrapper.emitted("done")).toBeUndefined();
  });

  it("goes on only from four digits", async () => {
    wrapper = mount(PinSetup, { attachTo: document.body });
    await typeDigits("123");
    expect(next().attributes("disabled")).toBeDefined();
    await press("Enter");
    expect(heading()).toBe("Choose a 4 to 6 digit PIN");
    await typeDigits("4");
    expect(next().attributes("disabled")).toBeUndefined();
  });
});
