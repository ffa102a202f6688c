import { afterEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { toggleAll } from "./table-selection";
import XSearchableSelect from "./x-searchable-select.vue";
import XTable from "./x-table.vue";

describe("x-searchable-select", () => {
  const options = Array.from({ length: 80 }, (_, i) => ({ value: i, label: `Item ${i}` }));
  const shown = () => [...document.body.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
  const highlighted = () => document.body.querySelector('[role="option"].bg-primary')?.textContent?.trim();

  afterEach(() => {
    document.body.innerHTML = "";
  });

  function select(modelValue: number | null = null) {
    const wrapper = mount(XSearchableSelect, {
      attachTo: document.body,
      props: { options, modelValue, "onUpdate:modelValue": (v: number) => wrapper.setProps({ modelValue: v }) },
    });
    return wrapper;
  }

  it("lists the first 50 and narrows case-insensitively", async () => {
    const input = select().get("input");
    await input.trigger("focus");
    expect(shown()).toHaveLength(50);
    await input.setValue("ITEM 7");
    expect(shown()).toEqual(["Item 7", ...Array.from({ length: 10 }, (_, i) => `Item ${70 + i}`)]);
  });

  it("moves with the arrows, stops at the ends, chooses with Enter", async () => {
    const wrapper = select(2);
    const input = wrapper.get("input");
    input.element.focus();
    await input.trigger("keydown", { key: "Escape" });
    expect(shown()).toEqual([]);
    await input.trigger("keydown", { key: "ArrowDown" });
    expect(highlighted()).toBe("Item 2");
    await input.trigger("keydown", { key: "ArrowUp" });
    await input.trigger("keydown", { key: "ArrowUp" });
    await input.trigger("keydown", { key: "ArrowUp" });
    expect(highlighted()).toBe("Item 0");
    await input.trigger("keydown", { key: "ArrowDown" });
    await input.trigger("keydown", { key: "Enter" });
    expect(wrapper.props("modelValue")).toBe(1);
    expect(shown()).toEqual([]);
    expect(input.element.value).toBe("Item 1");
  });

  it("closes on Escape without changing the choice", async () => {
    const wrapper = select(5);
    const input = wrapper.get("input");
    await input.trigger("focus");
    await input.setValue("Item 6");
    await input.trigger("keydown", { key: "Escape" });
    expect(shown()).toEqual([]);
    expect(wrapper.props("modelValue")).toBe(5);
    expect(input.element.value).toBe("Item 5");
  });
});

describe("x-table selection", () => {
  it("adds the shown rows to the selection and takes them out again", () => {
    const once = toggleAll(["c"], ["a", "b"]);
    expect(once).toEqual(["c", "a", "b"]);
    expect(toggleAll(once, ["a", "b"])).toEqual(["c"]);
    expect(toggleAll(["a"], ["a", "b"])).toEqual(["a", "b"]);
  });

  it("marks the header box mixed and never counts a checkbox click as a row click", async () => {
    const wrapper = mount(XTable, {
      props: {
        columns: [{ key: "name", label: "Name" }],
        rows: [
          { id: "a", name: "Apple" },
          { id: "b", name: null },
        ],
        selectable: true,
        clickable: true,
        selected: ["a"],
      },
    });
    const all = wrapper.get<HTMLInputElement>('[aria-label="Select all"]');
    expect(all.element.indeterminate).toBe(true);
    expect(wrapper.text()).toContain("—");
    await wrapper.findAll('[aria-label="Select row"]')[1].trigger("change");
    expect(wrapper.emitted("update:selected")).toEqual([[["a", "b"]]]);
    await wrapper.findAll('[aria-label="Select row"]')[1].trigger("click");
    expect(wrapper.emitted("row-click")).toBeUndefined();
  });

  it.each([
    [true, 5, false],
    [false, 0, true],
  ])("loading %s without rows shows %i placeholders, empty texts %s", (loading, placeholders, empty) => {
    const wrapper = mount(XTable, { props: { columns: [{ key: "x", label: "X" }], rows: [], loading } });
    expect(wrapper.findAll(".animate-pulse")).toHaveLength(placeholders);
    expect(wrapper.text().includes("Nothing here yet")).toBe(empty);
    expect(wrapper.text().includes("Try changing the filters.")).toBe(empty);
  });
});
