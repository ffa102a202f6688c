import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { useAppStore } from "@/stores/app";
import { mergeSettings } from "@/stores/settings-merge";
import XInput from "./x-input.vue";
import XMoneyInput from "./x-money-input.vue";
import XStepper from "./x-stepper.vue";

describe("x-input", () => {
  it("takes its id and name from the label", () => {
    const input = mount(XInput, { props: { label: "Store name" } }).get("input");
    expect([input.attributes("id"), input.attributes("name")]).toEqual(["input-store_name", "store_name"]);
  });

  it.each([
    [[], false],
    [["Required"], true],
  ])("with errors %j marks the field invalid: %s", (errors, invalid) => {
    const wrapper = mount(XInput, {
      props: { label: "Name", errors, suffix: "kg" },
      slots: { trailing: "<b>more</b>" },
    });
    expect(wrapper.get("input").attributes("aria-invalid")).toBe(invalid ? "true" : undefined);
    expect(wrapper.text().includes("kg")).toBe(!invalid);
    expect(wrapper.find("b").exists()).toBe(!invalid);
    expect(wrapper.text().includes("Required")).toBe(invalid);
  });

  it("names its help and error lines to screen readers, labelled or not", () => {
    for (const label of ["Tax rate", undefined]) {
      const wrapper = mount(XInput, { props: { label, helpText: "In percent", errors: "Enter 0 or more" } });
      const ids = wrapper.get("input").attributes("aria-describedby")!.split(" ");
      expect(ids.map((id) => wrapper.get(`[id="${id}"]`).text())).toEqual(["In percent", "Enter 0 or more"]);
    }
  });
});

describe("x-money-input", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
  });

  function mountIn(currencyCode: string, modelValue: number | null = null) {
    useAppStore().settings = mergeSettings({ currency_code: currencyCode });
    const wrapper = mount(XMoneyInput, {
      props: { modelValue, "onUpdate:modelValue": (v: number | null) => wrapper.setProps({ modelValue: v }) },
    });
    return wrapper;
  }

  it.each([
    ["BDT", "1500", 1500, "1500"],
    ["USD", "12.345", 1235, "12.35"],
    ["USD", "5", 500, "5.00"],
    ["EUR", "1.234,5", 123450, "1234,50"],
  ])("in %s reads %j as %i and shows %j after leaving", async (code, typed, amount, shown) => {
    const wrapper = mountIn(code);
    const input = wrapper.get("input");
    await input.setValue(typed);
    expect(wrapper.props("modelValue")).toBe(amount);
    await input.trigger("blur");
    expect(input.element.value).toBe(shown);
  });

  it("keeps unreadable text while the amount becomes null", async () => {
    const wrapper = mountIn("USD", 250);
    const input = wrapper.get("input");
    expect(input.element.value).toBe("2.50");
    await input.setValue("abc");
    expect(wrapper.props("modelValue")).toBeNull();
    await input.trigger("blur");
    expect(input.element.value).toBe("abc");
  });

  it("follows an amount set from outside", async () => {
    const wrapper = mountIn("USD", 100);
    await wrapper.setProps({ modelValue: 4200 });
    expect(wrapper.get("input").element.value).toBe("42.00");
  });
});

describe("x-stepper", () => {
  function stepper(modelValue: number) {
    const wrapper = mount(XStepper, {
      props: { modelValue, min: 1, max: 10, "onUpdate:modelValue": (v: number) => wrapper.setProps({ modelValue: v }) },
    });
    return wrapper;
  }

  it("disables Decrease at the minimum and Increase at the maximum", async () => {
    const wrapper = stepper(1);
    expect(wrapper.get('[aria-label="Decrease"]').attributes("disabled")).toBeDefined();
    await wrapper.setProps({ modelValue: 10 });
    expect(wrapper.get('[aria-label="Increase"]').attributes("disabled")).toBeDefined();
    await wrapper.get('[aria-label="Decrease"]').trigger("click");
    expect(wrapper.props("modelValue")).toBe(9);
  });

  it.each([
    ["0", 1],
    ["2.6", 3],
    ["99", 10],
    ["", 4],
  ])("commits a typed %j as %i", async (typed, value) => {
    const wrapper = stepper(4);
    const input = wrapper.get("input");
    await input.setValue(typed);
    await input.trigger("keydown", { key: "Enter" });
    expect(wrapper.props("modelValue")).toBe(value);
    expect(Number(input.element.value)).toBe(value);
  });
});
