import { useRoute, useRouter } from "vue-router";
import { useAppStore } from "@/stores/app";
import { useToastStore } from "@/stores/toast";

/** "Lock now": locks the session in the back end, then shows the lock screen for this page. */
export function useLockNow() {
  const app = useAppStore();
  const toast = useToastStore();
  const route = useRoute();
  const router = useRouter();

  return async function lockNow() {
    const redirect = route.fullPath;
    try {
      await app.lock();
    } catch (error) {
      toast.error({ title: "Could not lock", message: (error as Error).message });
      return;
    }
    router.push({ name: "lock", query: { redirect } });
  };
}
