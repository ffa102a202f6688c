const QUALITIES = [0.82, 0.7, 0.55];
const PASSES = 8;

/** A user-facing failure of the photo preparation. */
export class PhotoError extends Error {}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new PhotoError("This image could not be read"));
    image.src = src;
  });
}

/** How a picked picture is made small: its format, longest side and data URL length. */
export interface Shrink {
  type: "image/jpeg" | "image/png";
  maxSide: number;
  maxLength: number;
}

/**
 * The picked picture as a data URL no longer than `maxLength`: each pass tries three qualities
 * (JPEG; a PNG has none), then shrinks the longer side by a quarter.
 */
export async function shrinkPicture(file: File, { type, maxSide, maxLength }: Shrink): Promise<string> {
  if (!file.type.startsWith("image/")) throw new PhotoError("Choose an image file");
  const address = URL.createObjectURL(file);
  try {
    const image = await loadImage(address);
    const longer = Math.max(image.width, image.height);
    let side = maxSide;
    for (let pass = 0; pass < PASSES; pass++) {
      const scale = Math.min(1, side / longer);
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(image.width * scale));
      canvas.height = Math.max(1, Math.round(image.height * scale));
      const context = canvas.getContext("2d");
      if (!context) throw new PhotoError("This image could not be read");
      if (type === "image/jpeg") {
        // JPEG has no transparency: transparent areas become white, not black.
        context.fillStyle = "#ffffff";
        context.fillRect(0, 0, canvas.width, canvas.height);
      }
      context.drawImage(image, 0, 0, canvas.width, canvas.height);
      for (const quality of type === "image/jpeg" ? QUALITIES : [1]) {
        const url = canvas.toDataURL(type, quality);
        if (url.length <= maxLength) return url;
      }
      side = Math.round(side * 0.75);
    }
    throw new PhotoError("This image is too large");
  } finally {
    URL.revokeObjectURL(address);
  }
}

/** The picked picture as a JPEG data URL small enough to travel inside the product row. */
export function prepareProductPhoto(file: File, maxSide = 360, maxLength = 40000): Promise<string> {
  return shrinkPicture(file, { type: "image/jpeg", maxSide, maxLength });
}
