import { onBeforeUnmount, onMounted } from "vue";

export interface BarcodeScannerOptions {
  minLength?: number;
  maxGap?: number;
  enabled?: () => boolean;
  /** The text field that takes codes; keys typed into any other text field are no scan. */
  field?: () => HTMLElement | null | undefined;
}

const textFieldTypes = new Set(["text", "search", "tel", "url", "email", "password", "number", ""]);

function isTextField(element: EventTarget | null): element is HTMLElement {
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return textFieldTypes.has(element.getAttribute("type") ?? "");
  return element instanceof HTMLElement && element.isContentEditable;
}

/**
 * Tells a keyboard-wedge scanner from a person: four or more printable keys, each within
 * `maxGap` ms of the one before, ended by Enter or Tab just as fast. Gaps are measured between
 * the keys' own time stamps (when they were pressed), so a page that stalls while they wait to
 * be handled does not cut a code in two. The scanned characters are taken back out of the
 * focused field, and the terminator never submits it.
 *
 * Keys typed into a text field of an open dialog, or into a field other than `field` when the
 * page names one, belong to that field: a fast "0,39" and Enter in a discount is no scan.
 */
export function useBarcodeScanner(onCode: (code: string) => void, options: BarcodeScannerOptions = {}) {
  const { minLength = 4, maxGap = 35, enabled, field } = options;
  let collected = "";
  let lastTime = -1;

  function forget() {
    collected = "";
    lastTime = -1;
  }

  function typedElsewhere(target: EventTarget | null) {
    if (!isTextField(target)) return false;
    const codes = field?.();
    if (codes) return target !== codes;
    return target.closest('[role="dialog"]') !== null;
  }

  function takeBackFromField(code: string) {
    const focused = document.activeElement;
    if (!(focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement)) return;
    if (!focused.value.endsWith(code)) return;
    focused.value = focused.value.slice(0, -code.length);
    focused.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function onKey(event: KeyboardEvent) {
    if (event.isComposing || (enabled && !enabled()) || typedElsewhere(event.target)) return forget();
    const now = event.timeStamp;
    const fast = lastTime >= 0 && now - lastTime <= maxGap;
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
