import { ref } from "vue";
import { fieldErrors } from "@/api";
import { useToastStore } from "@/stores/toast";

/**
 * A form's save: its busy flag, and a refusal shown under the fields it names, else as one
 * message: in the form's own alert (`message`) with `inline`, else as a toast.
 */
export function useFormSave({ inline = false } = {}) {
  const toast = useToastStore();
  const errors = ref<Record<string, string>>({});
  const message = ref("");
  const saving = ref(false);

  function clear() {
    errors.value = {};
    message.value = "";
  }

  /** Runs `work` with the form busy; answers its result, or null when it failed. */
  async function submit<T>(work: () => Promise<T>): Promise<T | null> {
    clear();
    saving.value = true;
    try {
      return await work();
    } catch (failure) {
      errors.value = fieldErrors(failure, inline ? (text) => (message.value = text) : toast.error);
      return null;
    } finally {
      saving.value = false;
    }
  }

  return { errors, message, saving, clear, submit };
}
