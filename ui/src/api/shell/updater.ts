import { listen } from "./events";
import { postShell } from "./http";

/** What the shell reports while a package downloads. */
export interface DownloadEvent {
  event: "Started" | "Progress";
  data: { contentLength?: number | null; chunkLength?: number };
}

/** A newer release found by a check; the shell keeps its state under the id until closed. */
export interface Update {
  version: string;
  body: string;
  date: string | null;
  raw: unknown;
  download(onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

interface Release {
  id: string;
  version: string;
  body?: string | null;
  date?: string | null;
  raw: unknown;
}

async function post(path: string, body: object): Promise<unknown> {
  return postShell(path, JSON.stringify(body));
}

/** Asks the update feed for a release newer than this one; null when there is none. */
export async function check(): Promise<Update | null> {
  const release = (await post("/shell/update/check", {})) as Release | null;
  if (!release) return null;
  const { id } = release;
  return {
    version: release.version,
    body: release.body ?? "",
    date: release.date ?? null,
    raw: release.raw,
    async download(onEvent) {
      // The progress arrives over the page's event stream while the request is open.
      const stop = await listen("updater://progress", (payload) => onEvent(payload as DownloadEvent));
      try {
        await post("/shell/update/download", { id });
      } finally {
        stop();
      }
    },
    async install() {
      await post("/shell/update/install", { id });
    },
    async close() {
      await post("/shell/update/close", { id });
    },
  };
}
