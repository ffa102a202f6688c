import type { DialogFilter } from "../types";
import { expectOutboxFile, type FileSystemFileHandleLike } from "../outbox";
import { pathOf, postShell } from "./http";

type SavePicker = (options: {
  suggestedName: string;
  types: { description: string; accept: Record<string, string[]> }[];
}) => Promise<FileSystemFileHandleLike>;

function extensions(filters: DialogFilter[]): string[] {
  return filters.flatMap((f) => f.extensions).filter((e) => e && e !== "*").map((e) => `.${e}`);
}

function pickFile(filters: DialogFilter[]): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = extensions(filters).join(",");
    input.style.display = "none";
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    document.body.append(input);
    input.click();
  });
}

/** The browser's file chooser; the pick is uploaded into the back end's private inbox. */
export async function openFile(filters: DialogFilter[]): Promise<string | null> {
  const file = await pickFile(filters);
  if (!file) return null;
  const answer = await postShell(
    `/shell/dialog/open?name=${encodeURIComponent(file.name)}`,
    file,
    "application/octet-stream",
  );
  return pathOf(answer);
}

/** Asks the native save picker first where the browser has one: its cancel is the dialog's cancel. */
export async function saveFile(defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
  const picker = (window as unknown as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  let handle: FileSystemFileHandleLike | null = null;
  if (picker) {
    const types = filters
      .map((f) => ({ description: f.name, accept: { "application/octet-stream": extensions([f]) } }))
      .filter((t) => t.accept["application/octet-stream"].length);
    try {
      handle = await picker.call(window, { suggestedName: defaultPath, types });
    } catch (error) {
      if ((error as Error).name === "AbortError") return null;
      throw error;
    }
  }
  const name = handle?.name ?? defaultPath;
  const path = pathOf(await postShell("/shell/dialog/save", JSON.stringify({ name })));
  if (path) expectOutboxFile(path, { name, handle });
  return path;
}
