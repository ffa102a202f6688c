/**
 * The save dialog answers a path in the back end's private outbox. Once a
 * command that names that path succeeds, the written file is handed to the
 * user: into the file the native save picker chose, else as a download.
 */
export interface SaveTarget {
  name: string;
  handle: FileSystemFileHandleLike | null;
}

export interface FileSystemFileHandleLike {
  name: string;
  createWritable(): Promise<WritableStream<Uint8Array>>;
}

const pending = new Map<string, SaveTarget>();

export function expectOutboxFile(path: string, target: SaveTarget) {
  pending.set(path, target);
}

function namedPaths(value: unknown, found: string[] = []): string[] {
  if (typeof value === "string") {
    if (pending.has(value)) found.push(value);
  } else if (typeof value === "object" && value !== null) {
    for (const item of Object.values(value)) namedPaths(item, found);
  }
  return found;
}

function download(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

async function deliver(path: string, target: SaveTarget) {
  const response = await fetch(`/shell/file?path=${encodeURIComponent(path)}`);
  if (!response.ok) throw new Error((await response.text()) || `${response.status} ${response.statusText}`);
  // Into the picked file as it arrives: a backup runs to gigabytes, which a blob would first
  // store whole in the browser.
  if (target.handle && response.body) return response.body.pipeTo(await target.handle.createWritable());
  download(await response.blob(), target.name);
}

/** Hands over every outbox file that a succeeded command's arguments name. */
export async function deliverOutboxFiles(args: object) {
  if (!pending.size) return;
  for (const path of namedPaths(args)) {
    const target = pending.get(path)!;
    pending.delete(path);
    await deliver(path, target);
  }
}
