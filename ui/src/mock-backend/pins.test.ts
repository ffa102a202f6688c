import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { pinDigest } from "./pins";
import { sha256 } from "./sha256";
import { freshBrowser } from "./test-support";

const wrong = (field: string, message = "Wrong PIN") => ({
  kind: "validation",
  message: "Please fix the highlighted fields",
  fields: { [field]: message },
});

describe("PIN digest", () => {
  it.each([0, 3, 55, 56, 64, 200])("hashes %i bytes as SHA-256 does", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff);
    expect(Buffer.from(sha256(bytes)).toString("hex")).toBe(createHash("sha256").update(bytes).digest("hex"));
  });

  it("iterates 50,000 rounds over the salt like the desktop", async () => {
    const { PIN_ROUNDS } = await vi.importActual<typeof import("./pin-rounds")>("./pin-rounds");
    const salt = Uint8Array.from({ length: 16 }, (_, i) => i);
    let digest = createHash("sha256").update(salt).update("0042").digest();
    for (let i = 1; i < 50_000; i++) digest = createHash("sha256").update(digest).update(salt).digest();
    expect(Buffer.from(pinDigest(salt, "0042", PIN_ROUNDS)).equals(digest)).toBe(true);
  });
});

describe("PIN commands", () => {
  it("sets a staff PIN that unlocks as staff and never leaves the mock", async () => {
    const { call, failure } = await freshBrowser();
    expect(await call("set_pin", { kind: "staff", pin: "1234", current: null })).toBe(4);
    const boot = await call("bootstrap");
    expect(boot).toMatchObject({ pin_length: 4, admin_pin_length: null });
    expect(boot.local).not.toHaveProperty("pin");
    expect(await call("unlock", { pin: "1234" })).toBe("staff");
    expect(await failure("unlock", { pin: "4321" })).toEqual(wrong("pin"));
    const stored = JSON.parse(localStorage.getItem("tillora-mock-db")!).local.pin;
    expect(Object.keys(stored)).toEqual(["hash", "length", "salt"]);
    expect(stored.salt).toHaveLength(24);
    expect(stored.hash).toHaveLength(44);
  });

  it.each(["123", "1234567", "12a4", "١٢٣٤", ""])("refuses the new PIN %j", async (pin) => {
    const { failure } = await freshBrowser();
    expect(await failure("set_pin", { kind: "staff", pin })).toEqual(wrong("pin", "Use 4 to 6 digits"));
  });

  it("lets the admin PIN guard both PINs", async () => {
    const { call, failure } = await freshBrowser();
    await call("set_pin", { kind: "staff", pin: "1111" });
    expect(await failure("set_pin", { kind: "staff", pin: "2222" })).toEqual(wrong("current"));
    expect(await call("set_pin", { kind: "admin", pin: "9999" })).toBe(4);
    expect(await failure("set_pin", { kind: "staff", pin: "2222", current: "1111" })).toEqual(wrong("current"));
    expect(await call("set_pin", { kind: "staff", pin: "022222", current: "9999" })).toBe(6);
    expect(await call("unlock", { pin: "9999" })).toBe("admin");
    expect(await call("unlock", { pin: "022222" })).toBe("staff");
    expect(await failure("remove_pin", { kind: "staff", current: "022222" })).toEqual(wrong("current"));
    expect(await call("remove_pin", { kind: "staff", current: "9999" })).toBeNull();
    expect((await call("bootstrap")).pin_length).toBeNull();
  });

  it("refuses a PIN equal to the other kind's", async () => {
    const { call, failure } = await freshBrowser();
    await call("set_pin", { kind: "staff", pin: "5555" });
    expect(await failure("set_pin", { kind: "admin", pin: "5555" })).toEqual(
      wrong("pin", "Use a different PIN from the staff PIN"),
    );
    await call("set_pin", { kind: "admin", pin: "6666" });
    expect(await failure("set_pin", { kind: "staff", pin: "6666", current: "6666" })).toEqual(
      wrong("pin", "Use a different PIN from the admin PIN"),
    );
  });

  it("verifies a PIN only when the kind has one", async () => {
    const { call, failure } = await freshBrowser();
    expect(await call("verify_pin", { kind: "admin", pin: "anything" })).toBeNull();
    expect(await failure("unlock", { pin: "1234" })).toEqual(wrong("pin"));
    await call("set_pin", { kind: "admin", pin: "4321" });
    expect(await call("verify_pin", { kind: "admin", pin: "4321" })).toBeNull();
    expect(await failure("verify_pin", { kind: "admin", pin: "1234" })).toEqual(wrong("pin"));
    expect(await call("remove_pin", { kind: "staff", current: "4321" })).toBeNull();
  });
});
