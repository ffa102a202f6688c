import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { api, onEvent, type SyncStatus } from "@/api";

/** The status shown before the back end has answered: nothing available, nothing linked. */
export function initialStatus(): SyncStatus {
  return {
    available: false,
    signed_in: false,
    connected: false,
    account_email: null,
    spreadsheet_id: null,
    spreadsheet_url: null,
    last_sync_at: null,
    last_error: null,
    retry_at: null,
    state: "disconnected",
    pending: 0,
    interval_secs: 30,
    cells_used: null,
    cells_limit: 10_000_000,
    sales_left: null,
    oversized_rows: [],
    skipped_rows: 0,
    skipped: [],
  };
}

export const useSyncStore = defineStore("sync", () => {
  const status = ref<SyncStatus>(initialStatus());
  // Grows when rows of other devices were applied: watchers reload what they show.
  const revision = ref(0);
  let listening = false;

  async function listen() {
    if (listening) return;
    listening = true;
    await onEvent("sync://status", (payload) => apply(payload as SyncStatus));
    await onEvent("sync://pulled", () => {
      revision.value += 1;
    });
  }

  function apply(record: SyncStatus) {
    status.value = record;
  }

  async function refresh() {
    apply(await api.syncStatus());
  }

  async function syncNow() {
    await api.syncNow();
    await refresh();
  }

  const label = computed(() => {
    const s = status.value;
    switch (s.state) {
      case "syncing":
        return "Syncing…";
      case "offline":
        return "Offline — changes are saved locally";
      case "error":
        return s.last_error || "Sync error";
      case "idle":
        return s.pending > 0 ? `${s.pending} changes waiting` : "All changes synced";
      default:
        return "Working offline";
    }
  });

  return { status, revision, label, listen, refresh, syncNow, apply };
});
