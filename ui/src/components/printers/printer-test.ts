import { ref } from "vue";
import { useToastStore } from "@/stores/toast";

/** Runs a printer test, one at a time; success shows as "Sent to printer", a failure as a "Printer error" toast. */
export function usePrinterTest<Name extends string>() {
  const toast = useToastStore();
  const busy = ref<Name | null>(null);

  async function run(name: Name, test: () => Promise<unknown>) {
    busy.value = name;
    try {
      await test();
      toast.success({ title: "Sent to printer" });
    } catch (failure) {
      toast.error({ title: "Printer error", message: (failure as Error).message });
    } finally {
      busy.value = null;
    }
  }

  return { busy, run };
}
