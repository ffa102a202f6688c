import { computed } from "vue";
import type { ShopSettings } from "@/lib/settings-defaults";
import { useAppStore } from "@/stores/app";

/** The shop settings a receipt shows, with unsaved edits laid over them, and whether the logo shows. */
export function useReceiptSettings(props: { settings?: Partial<ShopSettings> }) {
  const app = useAppStore();
  const settings = computed<ShopSettings>(() => ({ ...app.settings, ...props.settings }));
  const logo = computed(() => (settings.value.receipt_show_logo && settings.value.store_logo) || "");
  return { settings, logo };
}

/** Lines of a setting's text split at line feeds, without the blank ones. */
export function nonBlankLines(text: unknown): string[] {
  return String(text ?? "")
    .split(/\r?\n/)
    .filter((line) => line.trim());
}
