import { afterEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { barBox, barScale } from "./bar-chart-scale";
import BarChart from "./bar-chart.vue";

describe("the bar chart's scale", () => {
  it.each([
    ["all positive", [200, 50, 0], { high: 200, low: 0, span: 200, zero: 100 }],
    ["losses below the zero line", [300, -100], { high: 300, low: -100, span: 400, zero: 75 }],
    ["only losses", [-50, -200], { high: 0, low: -200, span: 200, zero: 0 }],
    ["all zero: one minor unit at the top", [0, 0], { high: 1, low: 0, span: 1, zero: 100 }],
  ])("%s", (_, values, scale) => {
    expect(barScale(values)).toEqual(scale);
  });

  it.each([
    ["a rising bar from the zero line", 300, { height: 75, bottom: 25, negative: false }],
    ["a loss hanging below it", -100, { height: 25, bottom: 0, negative: true }],
    ["a sliver raised to 1 %", 1, { height: 1, bottom: 25, negative: false }],
  ])("%s", (_, value, box) => {
    expect(barBox(value, barScale([300, -100, 1]))).toEqual(box);
  });

  it("draws no bar for a value of 0", () => {
    expect(barBox(0, barScale([5, 0]))).toBeNull();
  });
});

describe("bar-chart", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  function chart(rows: { period: string; v: number }[]) {
    setActivePinia(createPinia());
    return mount(BarChart, {
      attachTo: document.body,
      props: { rows, value: (row: { period: string }) => Number((row as Record<string, unknown>).v) },
    });
  }

  it("labels the zero line only when there are losses, and shows the first and last period", () => {
    const loss = chart([
      { period: "2026-03-01", v: 300 },
      { period: "2026-03-02", v: 0 },
      { period: "2026-03-03", v: -100 },
    ]);
    expect(loss.text()).toContain("$3.00");
    expect(loss.text()).toContain("$0.00");
    expect(loss.text()).toContain("-$1.00");
    expect(loss.text()).toMatch(/Mar 1.*Mar 3/);
    expect(loss.findAll("[data-bar] > div")).toHaveLength(2);
    expect(loss.find(".bg-danger-500").attributes("style")).toContain("bottom: 0%");

    const flat = chart([{ period: "2026-03", v: 0 }]);
    expect(flat.text()).toContain("$0.01");
    expect(flat.text()).not.toContain("-$");
    expect(flat.findAll("[data-bar] > div")).toHaveLength(0);
  });

  it("shows the period and the value as money on hover, and the empty text without rows", async () => {
    const wrapper = chart([
      { period: "2026-03", v: 1250 },
      { period: "2026-04", v: 10 },
    ]);
    await wrapper.findAll("[data-bar]")[0].trigger("mouseenter");
    const tip = wrapper.get('[role="tooltip"]');
    expect(tip.find(".font-semibold").text()).toBe("Mar 2026");
    expect(tip.text()).toContain("$12.50");
    expect(chart([]).text()).toBe("Nothing in this period");
  });
});
