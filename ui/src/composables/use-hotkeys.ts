import { onBeforeUnmount, onMounted } from "vue";

/**
 * Runs a handler for a named key (KeyboardEvent.key, such as "F2") pressed anywhere in the window;
 * a handled key loses its default action. Nothing runs while `paused` says so.
 */
export function useHotkeys(handlers: Record<string, () => void>, paused: () => boolean = () => false) {
  function onKey(event: KeyboardEvent) {
    const handler = handlers[event.key];
    if (!handler || paused()) return;
    event.preventDefault();
    handler();
  }

  onMounted(() => window.addEventListener("keydown", onKey));
  onBeforeUnmount(() => window.removeEventListener("keydown", onKey));
}
