import { nextProductCode } from "./numbering";
import { seedDb } from "./seed";
import type { MockDb } from "./types";

const STORAGE_KEY = "tillora-mock-db";

let current: MockDb | null = null;

/** Local storage, or null where the browser refuses it (private modes, sandboxed frames). */
function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStored(): MockDb {
  try {
    const text = storage()?.getItem(STORAGE_KEY);
    const parsed: unknown = text ? JSON.parse(text) : null;
    if (parsed && typeof parsed === "object") return parsed as MockDb;
  } catch {
    // Unreadable text is replaced by the seed, without a message.
  }
  return seedDb();
}

/** The database, read once per page; later calls get the same object. */
export function loadDb(): MockDb {
  if (current) return current;
  const db = readStored();
  // Databases stored before these collections existed.
  db.customers ??= [];
  db.suppliers ??= [];
  db.purchases ??= [];
  db.purchaseItems ??= [];
  db.purchasePayments ??= [];
  for (const product of db.products) product.code ??= nextProductCode(db);
  current = db;
  return db;
}

/** Writes the database whole; without storage it lives in memory until the page closes. */
export function saveDb(): void {
  try {
    storage()?.setItem(STORAGE_KEY, JSON.stringify(current));
  } catch {
    // Storage full or refused: the in-memory copy stays the truth.
  }
}
