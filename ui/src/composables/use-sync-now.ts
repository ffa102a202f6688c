import { useSyncStore } from "@/stores/sync";
import { useToastStore } from "@/stores/toast";

/** A manual sync, from the rail or the sync screen: a failure is shown, never thrown on. */
export function useSyncNow() {
  const sync = useSyncStore();
  const toast = useToastStore();
  return async function syncNow() {
    try {
      await sync.syncNow();
    } catch (error) {
      toast.error({ title: "Sync failed", message: (error as Error).message });
    }
  };
}
