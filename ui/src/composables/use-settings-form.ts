import { reactive, ref, toRaw } from "vue";
import type { JsonMap } from "@/api";
import { useAppStore } from "@/stores/app";
import { useToastStore } from "@/stores/toast";
import { useFlash } from "./use-flash";

function copyOf(source: Record<string, unknown>, keys: readonly string[]): JsonMap {
  return Object.fromEntries(keys.map((key) => [key, structuredClone(toRaw(source[key]) ?? null)]));
}

/** A form over shop settings: saves the keys (and any `extra` laid over them) and reads the stored values back. */
export function useSettingsForm(keys: readonly string[]) {
  const app = useAppStore();
  const toast = useToastStore();
  const form = reactive(copyOf(app.settings, keys));
  const saving = ref(false);
  const { active: saved, flash } = useFlash();

  async function save(extra: JsonMap = {}) {
    saving.value = true;
    try {
      await app.saveSettings({ ...copyOf(form, keys), ...extra });
      Object.assign(form, copyOf(app.settings, keys));
      flash();
    } catch (error) {
      toast.error({ title: "Could not save", message: (error as Error).message });
    } finally {
      saving.value = false;
    }
  }

  return { form, saving, saved, flash, save };
}

/** The same over this device's settings; the form keeps what was typed after saving. */
export function useLocalSettingsForm(keys: readonly string[]) {
  const app = useAppStore();
  const toast = useToastStore();
  const form = reactive(copyOf(app.local, keys));
  const saving = ref(false);
  const { active: saved, flash } = useFlash();

  async function save(quiet = false) {
    saving.value = true;
    try {
      await app.saveLocal(copyOf(form, keys));
      if (!quiet) flash();
    } catch (error) {
      toast.error({ title: "Could not save", message: (error as Error).message });
    } finally {
      saving.value = false;
    }
  }

  return { form, saving, saved, save };
}
