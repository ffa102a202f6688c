/** The same code seen again this soon is the same item still in front of the camera. */
export const REPEAT_WINDOW_MS = 2000;
export const SCANNED_KEPT = 8;

/** Decides which detected codes count, and keeps the newest of them. */
export function createCodeAcceptor(now: () => number = Date.now) {
  let lastCode: string | null = null;
  let lastTime = 0;
  const scanned: string[] = [];

  return {
    scanned,
    /** Whether the code counts as a new scan; if so it heads the scanned list. */
    offer(code: string): boolean {
      const time = now();
      if (code === lastCode && time - lastTime < REPEAT_WINDOW_MS) return false;
      lastCode = code;
      lastTime = time;
      scanned.unshift(code);
      scanned.splice(SCANNED_KEPT);
      return true;
    },
    reset() {
      lastCode = null;
      lastTime = 0;
      scanned.splice(0);
    },
  };
}
