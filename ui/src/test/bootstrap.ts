import type { Bootstrap } from "@/api";

/** A bootstrap record of an onboarded device without PINs, with the given fields replaced. */
export function bootstrap(overrides: Partial<Bootstrap> = {}): Bootstrap {
  return {
    device: { device_id: "d", device_prefix: "A", sale_seq: 0, name: "Till" },
    settings: {},
    local: {},
    onboarded: true,
    pin_length: null,
    admin_pin_length: null,
    sync: {} as Bootstrap["sync"],
    version: "0.5.0",
    ...overrides,
  };
}
