import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { prepareProductPhoto, shrinkPicture } from "./prepare-product-photo";

let attempts: string[];
let revoked: string[];

/** A canvas whose JPEG grows with its area and quality: `bytesPerPixel` at quality 1. */
function stubCanvas(bytesPerPixel: number) {
  const realCreate = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string) => {
    if (tag !== "canvas") return realCreate(tag);
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({ fillRect() {}, drawImage() {}, fillStyle: "" }),
      toDataURL(_type: string, quality: number) {
        attempts.push(`${canvas.width}x${canvas.height}@${quality}`);
        return "x".repeat(Math.round(canvas.width * canvas.height * bytesPerPixel * quality));
      },
    };
    return canvas;
  }) as typeof document.createElement);
}

function stubImage(width: number, height: number, fails = false) {
  vi.stubGlobal(
    "Image",
    class {
      width = width;
      height = height;
      onload: () => void = () => {};
      onerror: () => void = () => {};
      set src(_value: string) {
        queueMicrotask(() => (fails ? this.onerror() : this.onload()));
      }
    },
  );
}

const photo = (type = "image/png") => new File(["..."], "photo", { type });

beforeEach(() => {
  attempts = [];
  revoked = [];
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:photo");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("prepareProductPhoto", () => {
  it("keeps a small picture's size and takes the first quality that fits", async () => {
    stubCanvas(1);
    stubImage(100, 100);
    expect((await prepareProductPhoto(photo())).length).toBe(8200);
    expect(attempts).toEqual(["100x100@0.82"]);
    expect(revoked).toEqual(["blob:photo"]);
  });

  it("tries three qualities per side, shrinking the side by a quarter each pass", async () => {
    stubCanvas(2.2);
    stubImage(1440, 720);
    await prepareProductPhoto(photo());
    expect(attempts).toEqual([
      "360x180@0.82",
      "360x180@0.7",
      "360x180@0.55",
      "270x135@0.82",
      "270x135@0.7",
      "270x135@0.55",
      "203x102@0.82",
    ]);
  });

  it("gives up after eight sides, the smallest 49 px", async () => {
    stubCanvas(100);
    stubImage(4000, 3000);
    await expect(prepareProductPhoto(photo())).rejects.toThrow("This image is too large");
    expect(attempts).toHaveLength(24);
    expect(attempts.at(-1)).toBe("49x37@0.55");
    expect(revoked).toEqual(["blob:photo"]);
  });

  it("refuses a file that is no image before reading it, and reports one that does not load", async () => {
    await expect(prepareProductPhoto(photo("application/pdf"))).rejects.toThrow("Choose an image file");
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    stubImage(10, 10, true);
    await expect(prepareProductPhoto(photo())).rejects.toThrow("This image could not be read");
    expect(revoked).toEqual(["blob:photo"]);
  });
});

describe("shrinkPicture", () => {
  it("shrinks a PNG by its side alone, one try per side, until it fits", async () => {
    stubCanvas(1);
    stubImage(512, 512);
    const url = await shrinkPicture(photo(), { type: "image/png", maxSide: 256, maxLength: 45000 });
    expect(attempts).toEqual(["256x256@1", "192x192@1"]);
    expect(url.length).toBeLessThanOrEqual(45000);
  });
});
