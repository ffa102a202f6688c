import { describe, expect, it } from "vitest";
import { joinClasses } from "./join-classes";
import { acceptedPaymentMethods, paymentMethod } from "./payment-methods";

describe("payment methods", () => {
  it("names an unknown method Other and keeps its id", () => {
    expect(paymentMethod("voucher")).toMatchObject({ id: "voucher", label: "Other" });
  });

  it.each([
    [["other", "cash"], ["cash", "other"]],
    [["voucher"], ["cash"]],
    [[], ["cash"]],
  ])("offers %j as %j", (ids, offered) => {
    expect(acceptedPaymentMethods(ids).map((m) => m.id)).toEqual(offered);
  });
});

describe("joinClasses", () => {
  it("lets the later class of a group win and skips falsy inputs", () => {
    expect(joinClasses("px-2 text-sm", false, null, 0, "", ["px-4", { "font-bold": true, italic: false }])).toBe(
      "text-sm px-4 font-bold",
    );
  });

  it("knows the theme's own text sizes and colours", () => {
    expect(joinClasses("text-2xs text-muted", "text-lg text-primary")).toBe("text-lg text-primary");
  });
});
