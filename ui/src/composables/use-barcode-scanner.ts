import { onBeforeUnmount, onMounted } from "vue";

export interface BarcodeScannerOptions {
  minLength?: number;
  maxGap?: number;
  enabled?: () => boolean;
}

/**
 * Tells a keyboard-wedge scanner from a person: four or more printable keys, each within
 * `maxGap` ms of the one before, ended by Enter or Tab just as fast. The scanned characters
 * are taken back out of the focused field, and the terminator never submits it.
 */
export function useBarcodeScanner(onCode: (code: string) => void, options: BarcodeScannerOptions = {}) {
  const { minLength = 4, maxGap = 35, enabled } = options;
  let collected = "";
  let lastTime = 0;

  function forget() {
    collected = "";
    lastTime = 0;
  }

  function takeBackFromField(code: string) {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
    if (!field.value.endsWith(code)) return;
    field.value = field.value.slice(0, -code.length);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function onKey(event: KeyboardEvent) {
    if (event.isComposing || (enabled && !enabled())) return forget();
    const now = performance.now();
    const fast = lastTime > 0 && now - lastTime <= maxGap;
    if (event.key === "Enter" || event.key === "Tab") {
      const code = collected;
      forget();
      if (!fast || code.length < minLength) return;
      event.preventDefault();
      event.stopPropagation();
      takeBackFromField(code);
      onCode(code);
      return;
    }
    if ([...event.key].length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return forget();
    collected = fast ? collected + event.key : event.key;
    lastTime = now;
  }

  onMounted(() => window.addEventListener("keydown", onKey, true));
  onBeforeUnmount(() => window.removeEventListener("keydown", onKey, true));
}
