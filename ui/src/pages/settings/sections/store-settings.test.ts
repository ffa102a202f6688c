import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import XSelect from "@/components/ui/x-select.vue";
import { useAppStore } from "@/stores/app";
import { mergeSettings } from "@/stores/settings-merge";
import StoreSettings from "./store-settings.vue";

function mountWith(stored: Record<string, unknown>) {
  useAppStore().settings = mergeSettings(stored);
  const wrapper = mount(StoreSettings);
  const currency = wrapper.findAllComponents(XSelect).find((s) => s.props("label") === "Currency")!;
  const symbol = wrapper.get<HTMLInputElement>("input[name=symbol]");
  const preview = () => wrapper.get("output").text();
  return { currency, symbol, preview };
}

describe("the store card's currency", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
  });

  it("takes a chosen currency's fields, over an edited symbol too", async () => {
    const { currency, symbol, preview } = mountWith({ currency_code: "USD" });
    expect(preview()).toBe("$234,567.89");

    await symbol.setValue("US$ ");
    currency.vm.$emit("update:modelValue", "EUR");
    await currency.vm.$nextTick();
    expect([symbol.element.value, preview()]).toEqual(["€", "€234.567,89"]);

    currency.vm.$emit("update:modelValue", "BDT");
    await currency.vm.$nextTick();
    expect(preview()).toBe("৳456,789");
  });

  it("offers a stored code outside the table by its bare code and keeps its fields", () => {
    const { currency, symbol } = mountWith({ currency_code: "NOK", currency_symbol: "kr " });
    expect(currency.props("options").at(-1)).toEqual({ value: "NOK", label: "NOK" });
    expect(currency.props("options")[0].label).toBe("BDT — Bangladeshi Taka (৳)");
    expect(symbol.element.value).toBe("kr ");
  });
});
