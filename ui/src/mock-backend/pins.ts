import { failOn } from "./failures";
import { PIN_ROUNDS } from "./pin-rounds";
import { randomBytes } from "./random";
import { sha256 } from "./sha256";
import type { Args, MockDb, Rule } from "./types";

/** A PIN as the desktop stores it: salt and digest in Base64, and the number of digits. */
interface StoredPin {
  hash: string;
  length: number;
  salt: string;
}

type PinKind = "staff" | "admin";

const KEYS: Record<PinKind, string> = { staff: "pin", admin: "admin_pin" };
export const PIN_KEYS = Object.values(KEYS);

const utf8 = new TextEncoder();

const toBase64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

function fromBase64(text: string): Uint8Array | null {
  try {
    const bytes = Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
    // Only canonical text, as on the desktop: no stray padding or trailing bits.
    return toBase64(bytes) === text ? bytes : null;
  } catch {
    return null;
  }
}

const concat = (a: Uint8Array, b: Uint8Array) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};

export function pinDigest(salt: Uint8Array, pin: string, rounds = PIN_ROUNDS): Uint8Array {
  let digest = sha256(concat(salt, utf8.encode(pin)));
  for (let i = 1; i < rounds; i++) digest = sha256(concat(digest, salt));
  return digest;
}

export function storedPin(db: MockDb, kind: PinKind): StoredPin | null {
  const value = db.local[KEYS[kind]] as Partial<StoredPin> | undefined;
  if (!value || typeof value.salt !== "string" || typeof value.hash !== "string") return null;
  return typeof value.length === "number" ? (value as StoredPin) : null;
}

function matches(record: StoredPin | null, pin: unknown): boolean {
  const salt = fromBase64(record?.salt ?? "");
  if (!record || !salt) return false;
  return toBase64(pinDigest(salt, typeof pin === "string" ? pin : "")) === record.hash;
}

const kindOf = (args: Args): PinKind => (args.kind === "admin" ? "admin" : "staff");
const otherKind = (kind: PinKind): PinKind => (kind === "admin" ? "staff" : "admin");

/** The admin PIN guards changes of both PINs; without one, the staff PIN guards its own. */
function checkGuard(db: MockDb, kind: PinKind, current: unknown): void {
  const guard = storedPin(db, "admin") ?? (kind === "staff" ? storedPin(db, "staff") : null);
  if (guard && !matches(guard, current)) throw failOn("current", "Wrong PIN");
}

export const pinRules: Record<string, Rule> = {
  set_pin(db, args) {
    const kind = kindOf(args);
    const pin: unknown = args.pin;
    if (typeof pin !== "string" || !/^[0-9]{4,6}$/.test(pin)) throw failOn("pin", "Use 4 to 6 digits");
    checkGuard(db, kind, args.current);
    if (matches(storedPin(db, otherKind(kind)), pin)) {
      throw failOn("pin", `Use a different PIN from the ${otherKind(kind)} PIN`);
    }
    const salt = randomBytes(16);
    const record: StoredPin = { hash: toBase64(pinDigest(salt, pin)), length: pin.length, salt: toBase64(salt) };
    db.local[KEYS[kind]] = record;
    return pin.length;
  },

  remove_pin(db, args) {
    const kind = kindOf(args);
    checkGuard(db, kind, args.current);
    delete db.local[KEYS[kind]];
    return null;
  },

  verify_pin(db, args) {
    const record = storedPin(db, kindOf(args));
    if (record && !matches(record, args.pin)) throw failOn("pin", "Wrong PIN");
    return null;
  },

  unlock(db, args) {
    if (matches(storedPin(db, "admin"), args.pin)) return "admin";
    if (matches(storedPin(db, "staff"), args.pin)) return "staff";
    throw failOn("pin", "Wrong PIN");
  },
};
