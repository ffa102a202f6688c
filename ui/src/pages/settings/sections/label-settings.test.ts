import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { defaultLabelPrinter } from "@/lib/settings-defaults";
import { useAppStore } from "@/stores/app";
import { bootstrap } from "@/test/bootstrap";
import LabelSettings from "./label-settings.vue";

describe("the labels section", () => {
  beforeEach(() => setActivePinia(createPinia()));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["system", "2.5 × 1.3 in on A4 sheet", false],
    ["tspl", "50 × 25 mm roll", true],
  ])("with a %s label printer shows a stored sheet as %s", (kind, shown, rollNote) => {
    useAppStore().apply(
      bootstrap({ local: { label_printer: { ...defaultLabelPrinter, kind }, label_preset: "sheet-2.5x1.3in" } }),
    );
    const text = mount(LabelSettings).text();
    expect(text).toContain(shown);
    expect(text.includes("Roll sizes, for the label printer set up in Printers.")).toBe(rollNote);
  });
});
