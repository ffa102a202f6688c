import { shrinkPicture } from "@/components/ui/prepare-product-photo";

/** The longest data URL the shop keeps as its logo: it travels in one spreadsheet cell. */
export const MAX_LOGO = 45000;

/**
 * The picked image as a PNG data URL (transparency kept), never wider or taller than receipts
 * print and shrunk until it fits MAX_LOGO; null when it is no image or cannot be made that small.
 */
export async function prepareLogo(file: File): Promise<string | null> {
  try {
    return await shrinkPicture(file, { type: "image/png", maxSide: 256, maxLength: MAX_LOGO });
  } catch {
    return null;
  }
}
