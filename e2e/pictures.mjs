// Pictures the browser cases draw themselves: a PNG photo and a camera frame showing an EAN-13.
import { crc32, deflateSync } from "node:zlib";

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGB PNG of the given size with a diagonal colour ramp. */
export function pngPhoto(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([(x * 255) / width, (y * 255) / height, 120], 1 + x * 3);
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const L_CODES = [
  "0001101", "0011001", "0010011", "0111101", "0100011",
  "0110001", "0101111", "0111011", "0110111", "0001011",
];
const PARITY = ["LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"];
const invert = (bits) => [...bits].map((b) => (b === "1" ? "0" : "1")).join("");

/** The 95 modules of an EAN-13 code, "1" for a bar. */
function ean13Modules(code) {
  const digits = [...code].map(Number);
  const left = digits.slice(1, 7).map((d, i) =>
    PARITY[digits[0]][i] === "L" ? L_CODES[d] : [...invert(L_CODES[d])].reverse().join(""),
  );
  const right = digits.slice(7).map((d) => invert(L_CODES[d]));
  return `101${left.join("")}01010${right.join("")}101`;
}

/** One 640 × 480 frame in Y4M (4:2:0) with the code's bars in the middle, for Chromium's fake camera. */
export function y4mBarcode(code) {
  const width = 640;
  const height = 480;
  const moduleWidth = 4;
  const modules = ean13Modules(code);
  const left = (width - modules.length * moduleWidth) / 2;
  const luma = Buffer.alloc(width * height, 235);
  for (let y = 120; y < 360; y++) {
    for (let m = 0; m < modules.length; m++) {
      const start = y * width + left + m * moduleWidth;
      if (modules[m] === "1") luma.fill(16, start, start + moduleWidth);
    }
  }
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  return Buffer.concat([
    Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`),
    Buffer.from("FRAME\n"),
    luma,
    chroma,
  ]);
}
