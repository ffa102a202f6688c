import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { api, type JsonMap, type SystemPrinter } from "@/api";
import PrinterStatusChips from "@/components/pos/printer-status-chips.vue";
import { defaultLabelPrinter, defaultPrinter } from "@/lib/settings-defaults";
import PrinterSettings from "@/pages/settings/sections/printer-settings.vue";
import { useAppStore } from "@/stores/app";
import { bootstrap } from "@/test/bootstrap";

const listed: SystemPrinter[] = [
  { name: "Receipts", description: "", status: "ready", message: null },
  { name: "Labels", description: "", status: "error", message: "Out of paper" },
];

describe("the printers section", () => {
  let wrapper: VueWrapper<any>;
  let stored: JsonMap;

  beforeEach(() => {
    setActivePinia(createPinia());
    stored = {};
    vi.spyOn(api, "listPrinters").mockResolvedValue(listed);
    vi.spyOn(api, "saveLocalSettings").mockImplementation(async (values) => (stored = { ...stored, ...values }));
  });
  afterEach(() => {
    wrapper?.unmount();
    vi.restoreAllMocks();
  });

  async function show(printer: object, labelPrinter: object = defaultLabelPrinter) {
    useAppStore().apply(bootstrap({ local: { printer: { ...defaultPrinter, ...printer }, label_printer: labelPrinter } }));
    wrapper = mount(PrinterSettings, { attachTo: document.body });
    await flushPromises();
  }

  const receiptCard = () => wrapper.findAll("form")[0];
  const input = (label: string) => {
    const field = receiptCard().findAll("label").find((l) => l.text() === label)!;
    return receiptCard().find(`#${field.attributes("for")}`);
  };
  async function saved() {
    await receiptCard().trigger("submit");
    await flushPromises();
    return stored.printer as typeof defaultPrinter;
  }

  it.each([
    ["70", null],
    ["12", null],
    ["42abc", 42],
    ["", null],
  ])("stores characters per line typed as %j as %j", async (typed, chars) => {
    await show({ kind: "thermal" });
    await input("Characters per line").setValue(typed);
    expect((await saved()).chars_per_line).toBe(chars);
    expect(input("Characters per line").attributes("placeholder")).toBe("Auto (48)");
  });

  it("clears characters per line when the paper width changes, and reads the code page alike", async () => {
    await show({ kind: "thermal", chars_per_line: 42 });
    expect((input("Characters per line").element as HTMLInputElement).value).toBe("42");
    await receiptCard().findAll("button").find((b) => b.text() === "58 mm")!.trigger("click");
    expect((input("Characters per line").element as HTMLInputElement).value).toBe("");
    expect(input("Characters per line").attributes("placeholder")).toBe("Auto (32)");
    await input("Code page").setValue("300");
    expect(await saved()).toMatchObject({ paper_width: 58, chars_per_line: null, code_page: null });
  });

  it("offers the test buttons of the saved printer, not of the unsaved form", async () => {
    const buttons = () => receiptCard().findAll("button").map((b) => b.text());
    await show({ kind: "thermal", drawer: false });
    expect(buttons()).toContain("Test print");
    expect(buttons()).not.toContain("Open drawer");
    await receiptCard().find('input[value="system"]').setValue(true);
    expect(buttons()).toContain("Test print");
    wrapper.unmount();
    await show({ kind: "thermal", drawer: true });
    expect(buttons()).toContain("Open drawer");
  });

  it("keeps a queue that is no longer installed chosen, as Not installed", async () => {
    await show({ kind: "thermal", connection: "os", os_printer: "Old receipts" });
    expect(receiptCard().text()).toContain("Old receipts");
    expect(receiptCard().text()).toContain("Not installed");
  });
});

describe("the printer chips", () => {
  beforeEach(() => setActivePinia(createPinia()));
  afterEach(() => vi.restoreAllMocks());

  async function chips(answer: () => Promise<SystemPrinter[]>) {
    vi.spyOn(api, "listPrinters").mockImplementation(answer);
    useAppStore().apply(
      bootstrap({
        local: {
          printer: { ...defaultPrinter, kind: "thermal", connection: "os", os_printer: "Receipts" },
          label_printer: { ...defaultLabelPrinter, kind: "zpl", connection: "os", os_printer: "Gone" },
        },
      }),
    );
    const wrapper = mount(PrinterStatusChips);
    const names = () => wrapper.findAll("button").map((b) => b.attributes("aria-label"));
    return { wrapper, names };
  }

  it("say Checking… until the list comes, then each printer's state", async () => {
    let answer!: (printers: SystemPrinter[]) => void;
    const { wrapper, names } = await chips(() => new Promise((resolve) => (answer = resolve)));
    expect(names()).toEqual(["Receipt printer: Checking…", "Label printer: Checking…"]);
    answer(listed);
    await flushPromises();
    expect(names()).toEqual(["Receipt printer: Ready", "Label printer: Not installed"]);
    expect(wrapper.findAll("button")[1].classes()).toContain("bg-danger-50");
    wrapper.unmount();
  });

  it("go back to Checking… when the list cannot be read", async () => {
    const { wrapper, names } = await chips(() => Promise.reject(new Error("cups is down")));
    await flushPromises();
    expect(names()).toEqual(["Receipt printer: Checking…", "Label printer: Checking…"]);
    wrapper.unmount();
  });
});
