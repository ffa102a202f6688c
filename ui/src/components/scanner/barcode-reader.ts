import wasmUrl from "zxing-wasm/reader/zxing_reader.wasm?url";

/** What the camera reads: the retail codes, the common industrial ones and QR. */
export const SCAN_FORMATS = ["ean_13", "ean_8", "upc_a", "upc_e", "code_128", "code_39", "qr_code"];

export interface CodeDetector {
  detect(source: HTMLVideoElement): Promise<{ rawValue: string }[]>;
}

interface NativeDetectorClass {
  new (options: { formats: string[] }): CodeDetector;
  getSupportedFormats(): Promise<string[]>;
}

let modulePlaced = false;

/**
 * The browser's own detector when it reads every format we need, else the WebAssembly one.
 * The module comes from our own assets: the library's default is to fetch it from a CDN.
 */
export async function createCodeDetector(): Promise<CodeDetector> {
  const native = (globalThis as { BarcodeDetector?: NativeDetectorClass }).BarcodeDetector;
  if (native) {
    const supported = await native.getSupportedFormats().catch(() => [] as string[]);
    if (SCAN_FORMATS.every((format) => supported.includes(format))) return new native({ formats: SCAN_FORMATS });
  }
  const { BarcodeDetector, prepareZXingModule } = await import("barcode-detector/ponyfill");
  if (!modulePlaced) {
    prepareZXingModule({
      overrides: { locateFile: (path: string, prefix: string) => (path.endsWith(".wasm") ? wasmUrl : prefix + path) },
    });
    modulePlaced = true;
  }
  return new BarcodeDetector({ formats: SCAN_FORMATS as never[] });
}
