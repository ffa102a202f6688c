import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { isDesktop } from "@/api";
import type { Update } from "@/api/shell/updater";
import { useAppStore } from "./app";

export type UpdateState =
  | "idle"
  | "checking"
  | "available"
  | "up-to-date"
  | "downloading"
  | "ready"
  | "installing"
  | "error";

export interface AvailableUpdate {
  version: string;
  notes: string;
  /** Publication time in ms; null when the release gives none that reads. */
  date: number | null;
}

const FIRST_CHECK_DELAY = 15_000;
const TICK = 3_600_000;
const CHECK_EVERY = 86_400_000;

function failureMessage(failure: unknown): string {
  if (typeof failure === "string") return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return message ? String(message) : "Could not reach the update server";
}

function publishedAt(date: string | null): number | null {
  const time = date ? Date.parse(date) : NaN;
  return Number.isNaN(time) ? null : time;
}

export const useUpdaterStore = defineStore("updater", () => {
  const app = useAppStore();

  const supported = ref(isDesktop);
  const state = ref<UpdateState>("idle");
  const available = ref<AvailableUpdate | null>(null);
  const error = ref("");
  const downloaded = ref(0);
  const total = ref<number | null>(null);
  const promptOpen = ref(false);

  let handle: Update | null = null;
  let hourly: ReturnType<typeof setInterval> | null = null;

  const busy = computed(() => ["checking", "downloading", "installing"].includes(state.value));
  const progress = computed(() =>
    total.value ? Math.min(100, Math.round((downloaded.value / total.value) * 100)) : null,
  );
  const checkedAt = computed(() => Number(app.local.update_checked_at) || null);

  async function check({ silent = false } = {}): Promise<AvailableUpdate | null> {
    if (!supported.value || busy.value || state.value === "ready") return available.value;
    state.value = "checking";
    error.value = "";
    try {
      const { check: askFeed } = await import("@/api/shell/updater");
      const found = await askFeed();
      await handle?.close().catch(() => {});
      handle = found;
      await app.saveLocal({ update_checked_at: Date.now() }).catch(() => {});
      if (!found) {
        available.value = null;
        state.value = "up-to-date";
        return null;
      }
      available.value = { version: found.version, notes: found.body.trim(), date: publishedAt(found.date) };
      state.value = "available";
      // A version the user skipped is offered again only when they ask.
      if (!silent || app.local.update_skipped_version !== found.version) promptOpen.value = true;
      return available.value;
    } catch (failure) {
      state.value = silent ? "idle" : "error";
      error.value = failureMessage(failure);
      if (silent) console.error("Update check failed:", failure);
      return null;
    }
  }

  async function download() {
    if (!handle || state.value !== "available") return;
    state.value = "downloading";
    downloaded.value = 0;
    total.value = null;
    error.value = "";
    try {
      await handle.download(({ event, data }) => {
        if (event === "Started") total.value = data.contentLength ?? null;
        else if (event === "Progress") downloaded.value += data.chunkLength ?? 0;
      });
      state.value = "ready";
    } catch (failure) {
      state.value = "available";
      error.value = failureMessage(failure);
    }
  }

  async function installAndRestart() {
    if (!handle || state.value !== "ready") return;
    state.value = "installing";
    error.value = "";
    try {
      await handle.install();
      const { restart } = await import("@/api/shell/restart");
      await restart();
    } catch (failure) {
      state.value = "ready";
      error.value = failureMessage(failure);
    }
  }

  async function skipVersion() {
    if (available.value) {
      await app.saveLocal({ update_skipped_version: available.value.version }).catch(() => {});
    }
    promptOpen.value = false;
  }

  async function autoCheck() {
    if (!app.local.update_auto_check || busy.value || state.value === "ready") return;
    if (Date.now() - (Number(app.local.update_checked_at) || 0) < CHECK_EVERY) return;
    await check({ silent: true });
  }

  async function setAutoCheck(on: boolean) {
    await app.saveLocal({ update_auto_check: on });
    if (on) await autoCheck();
  }

  /** Called by the layout, so checks begin only past the lock and the first-run wizard. */
  function start() {
    if (!supported.value || hourly) return;
    setTimeout(autoCheck, FIRST_CHECK_DELAY);
    hourly = setInterval(autoCheck, TICK);
  }

  return {
    supported,
    state,
    available,
    error,
    downloaded,
    total,
    promptOpen,
    busy,
    progress,
    checkedAt,
    check,
    download,
    installAndRestart,
    skipVersion,
    setAutoCheck,
    start,
  };
});
