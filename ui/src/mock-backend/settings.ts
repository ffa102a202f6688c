import type { Bootstrap, JsonMap } from "@/api/types";
import { applySalePrefix } from "./numbering";
import { PIN_KEYS, storedPin } from "./pins";
import { deviceRecord, SYNC_STATUS } from "./records";
import { seedDb } from "./seed";
import type { MockDb, Rule } from "./types";

const DEMO_PRINTERS = [
  { name: "Demo_Thermal", description: "Demo Thermal 80", status: "ready", message: null },
  { name: "Demo_Labels", description: "Demo Label Printer", status: "error", message: "Out of paper" },
  { name: "Office_Inkjet", description: "", status: "offline", message: null },
];

/** The device settings the screens may see: never the PIN records. */
function publicLocal(db: MockDb): JsonMap {
  const local = { ...db.local };
  for (const key of PIN_KEYS) delete local[key];
  return local;
}

function bootstrap(db: MockDb): Bootstrap {
  return {
    device: deviceRecord(db),
    settings: db.settings,
    local: publicLocal(db),
    onboarded: db.local.onboarded === true,
    pin_length: storedPin(db, "staff")?.length ?? null,
    admin_pin_length: storedPin(db, "admin")?.length ?? null,
    sync: SYNC_STATUS,
    version: "browser",
  };
}

export const settingsRules: Record<string, Rule> = {
  bootstrap,

  save_settings(db, { values }) {
    Object.assign(db.settings, values);
    return db.settings;
  },

  save_local_settings(db, { values }) {
    for (const [key, value] of Object.entries(values ?? {})) {
      if (!PIN_KEYS.includes(key)) db.local[key] = value;
    }
    return publicLocal(db);
  },

  set_device_name(db, { name }) {
    db.device.name = name;
    return deviceRecord(db);
  },

  set_sale_prefix(db, { prefix }) {
    applySalePrefix(db, prefix);
    return deviceRecord(db);
  },

  complete_onboarding(db, { values, salePrefix }) {
    if (salePrefix) applySalePrefix(db, salePrefix);
    Object.assign(db.settings, values);
    db.local.onboarded = true;
    return bootstrap(db);
  },

  reset_device(db) {
    Object.assign(db, seedDb());
    return null;
  },

  sync_status: () => SYNC_STATUS,
  list_printers: () => DEMO_PRINTERS,

  // The desktop keeps the lock and admin mode per session; the preview has no sessions.
  lock_session: () => null,
  exit_admin: () => null,
};
