/** Receipts print small: a logo is never stored wider or taller than this. */
const MAX_SIDE = 256;

/** Above this many characters the logo may not fit in one spreadsheet cell. */
export const LARGE_LOGO = 45000;

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = reject;
    image.src = src;
  });
}

/** The picked image scaled down to fit, as a PNG data URL (transparency kept); null when it is no image. */
export async function prepareLogo(file: File): Promise<string | null> {
  try {
    const image = await loadImage(await readAsDataUrl(file));
    const scale = Math.min(1, MAX_SIDE / Math.max(image.width, image.height));
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(image.width * scale);
    canvas.height = Math.round(image.height * scale);
    canvas.getContext("2d")!.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/png");
  } catch {
    return null;
  }
}
