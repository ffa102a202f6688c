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
  createWritable(): Promise<{ write(data: Blob): Promise<void>; close(): Promise<void> }>;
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
  const blob = await response.blob();
  if (!target.handle) return download(blob, target.name);
  const writable = await target.handle.createWritable();
  await writable.write(blob);
  await writable.close();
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
