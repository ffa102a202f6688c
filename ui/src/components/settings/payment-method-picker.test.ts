import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import PaymentMethodPicker from "./payment-method-picker.vue";

describe("payment-method-picker", () => {
  it.each([
    ["ticking Cash while Other is ticked", ["other"], "Cash", true, ["cash", "other"]],
    ["ticking Bank transfer", ["cash", "other"], "Bank transfer", true, ["cash", "bank", "other"]],
    ["unticking Card drops an id the table lacks", ["card", "cheque"], "Card", false, []],
  ])("%s keeps the table's order", async (_, value, label, on, expected) => {
    const wrapper = mount(PaymentMethodPicker, { props: { modelValue: value } });
    const row = wrapper.findAll("label").find((l) => l.text() === label)!;
    await row.get("input").setValue(on);
    expect(wrapper.emitted("update:modelValue")).toEqual([[expected]]);
  });
});
