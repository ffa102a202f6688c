import { api, saveDialog, type DialogFilter } from "@/api";
import { toInputDate } from "@/lib/dates";

export const backupFilters: DialogFilter[] = [{ name: "Tillora backup", extensions: ["tillora", "db"] }];

export function defaultBackupName(today = new Date()): string {
  return `tillora-backup-${toInputDate(today)}.tillora`;
}

/** The file name of a chosen path, whichever separator the system uses. */
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Asks where to save a backup and writes it there: the file's name, or null when cancelled. */
export async function exportBackupFile(): Promise<string | null> {
  const path = await saveDialog(defaultBackupName(), backupFilters);
  if (!path) return null;
  await api.backupExport(path);
  return fileName(path);
}
