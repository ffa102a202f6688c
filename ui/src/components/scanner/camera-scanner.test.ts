import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createCodeAcceptor } from "./code-acceptor";
import CameraScannerModal from "./camera-scanner-modal.vue";

// What the camera "sees" on each pass of the scan loop.
let seen = "";
vi.mock("./barcode-reader", () => ({
  createCodeDetector: async () => ({ detect: async () => (seen ? [{ rawValue: ` ${seen} ` }] : []) }),
}));

describe("the code acceptor", () => {
  it("reports the same code once per 2000 ms, a different one at once, and keeps the newest 8", () => {
    let now = 10_000;
    const acceptor = createCodeAcceptor(() => now);
    const offers = (code: string, at: number) => ((now = at), acceptor.offer(code));
    expect([
      offers("A", 10_000),
      offers("A", 11_999),
      offers("B", 12_000),
      offers("A", 12_001),
      offers("A", 14_000),
      offers("A", 14_001),
    ]).toEqual([true, false, true, true, false, true]);
    for (const code of "CDEFGHIJ") offers(code, 20_000);
    expect(acceptor.scanned).toEqual([..."JIHGFEDC"]);
  });
});

describe("the camera dialog", () => {
  let wrapper: VueWrapper;
  let stopped: number;

  beforeEach(() => {
    vi.useFakeTimers();
    setActivePinia(createPinia());
    seen = "";
    stopped = 0;
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
    const track = { stop: () => stopped++, getSettings: () => ({ deviceId: "cam-1" }), getCapabilities: () => ({}) };
    vi.stubGlobal("navigator", {
      mediaDevices: {
        getUserMedia: async () => ({ getTracks: () => [track], getVideoTracks: () => [track] }),
        enumerateDevices: async () => [{ kind: "videoinput", deviceId: "cam-1", label: "" }],
      },
    });
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue();
    vi.spyOn(HTMLMediaElement.prototype, "readyState", "get").mockReturnValue(4);
  });

  afterEach(() => {
    wrapper.unmount();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  async function openDialog(allowContinuous: boolean) {
    wrapper = mount(CameraScannerModal, { props: { open: true, allowContinuous }, attachTo: document.body });
    await flushPromises();
  }

  async function passes(count: number) {
    for (let i = 0; i < count; i++) await vi.advanceTimersByTimeAsync(120);
  }

  it("without keep scanning, reports the first code trimmed and closes", async () => {
    await openDialog(false);
    await passes(2);
    seen = "4006381333931";
    await passes(3);
    expect(wrapper.emitted("detected")).toEqual([["4006381333931"]]);
    expect(wrapper.emitted("close")).toHaveLength(1);
  });

  it("while scanning on, reports a code held in view again only after 2000 ms and stays open", async () => {
    await openDialog(true);
    seen = "96385074";
    await passes(10);
    expect(wrapper.emitted("detected")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(wrapper.emitted("detected")).toHaveLength(2);
    expect(wrapper.emitted("close")).toBeUndefined();
    await wrapper.setProps({ open: false });
    expect(stopped).toBe(1);
  });
});
