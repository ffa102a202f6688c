import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { api, type Bootstrap, type Device, type JsonMap, type PinKind } from "@/api";
import type { MoneyFormat } from "@/lib/currencies";
import { basisPointsToPercent, decimalNumberText, formatMoney } from "@/lib/money";
import type { LocalSettings, ShopSettings } from "@/lib/settings-defaults";
import { mergeLocalSettings, mergeSettings } from "./settings-merge";

const ADMIN_KEY = "tillora-admin";

export const useAppStore = defineStore("app", () => {
  const ready = ref(false);
  const version = ref("");
  const onboarded = ref(false);
  const pinLength = ref<number | null>(null);
  const adminPinLength = ref<number | null>(null);
  const locked = ref(false);
  const device = ref<Device | null>(null);
  const settings = ref<ShopSettings>(mergeSettings({}));
  const local = ref<LocalSettings>(mergeLocalSettings({}));

  // Kept in session storage so a reload of this window stays in admin mode, a new start does not.
  const adminUnlocked = ref(sessionStorage.getItem(ADMIN_KEY) === "1");
  function setAdminUnlocked(value: boolean) {
    adminUnlocked.value = value;
    if (value) sessionStorage.setItem(ADMIN_KEY, "1");
    else sessionStorage.removeItem(ADMIN_KEY);
  }

  const staffMode = computed(() => !!adminPinLength.value && !adminUnlocked.value);

  const currency = computed(() => {
    const s = settings.value;
    return {
      code: String(s.currency_code ?? ""),
      symbol: String(s.currency_symbol ?? ""),
      symbolPosition: s.currency_symbol_position === "after" ? "after" : "before",
      thousandSeparator: s.currency_thousand_separator ?? ",",
      decimalSeparator: s.currency_decimal_separator || ".",
      decimals: Number(s.currency_decimals) || 0,
    } satisfies MoneyFormat & { code: string };
  });

  const taxConfig = computed(() => ({
    enabled: Boolean(settings.value.tax_enabled),
    rate: Number(settings.value.tax_rate) || 0,
    pricesIncludeTax: Boolean(settings.value.prices_include_tax),
  }));

  const storeName = computed(() => settings.value.store_name || "My Store");

  function apply(record: Bootstrap) {
    device.value = record.device;
    version.value = record.version;
    onboarded.value = record.onboarded;
    pinLength.value = record.pin_length;
    adminPinLength.value = record.admin_pin_length;
    settings.value = mergeSettings(record.settings);
    local.value = mergeLocalSettings(record.local);
  }

  async function load() {
    const record = await api.bootstrap();
    if (!ready.value) locked.value = !!record.pin_length;
    apply(record);
    ready.value = true;
    return record;
  }

  async function saveSettings(values: JsonMap) {
    settings.value = mergeSettings(await api.saveSettings(values));
  }

  async function saveLocal(values: JsonMap) {
    local.value = mergeLocalSettings(await api.saveLocalSettings(values));
  }

  async function setPin(kind: PinKind, pin: string, current?: string | null) {
    const length = await api.setPin(kind, pin, current);
    if (kind === "staff") {
      pinLength.value = length;
    } else {
      adminPinLength.value = length;
      setAdminUnlocked(true);
    }
  }

  async function removePin(kind: PinKind, current: string) {
    await api.removePin(kind, current);
    if (kind === "staff") pinLength.value = null;
    else adminPinLength.value = null;
  }

  async function unlock(pin: string) {
    const role = await api.unlock(pin);
    setAdminUnlocked(role === "admin");
    locked.value = false;
  }

  async function verifyPin(kind: PinKind, pin: string) {
    await api.verifyPin(kind, pin);
  }

  async function enterAdmin(pin: string) {
    await api.verifyPin("admin", pin);
    setAdminUnlocked(true);
  }

  /** The back end lowers the session's rights first: the screen alone is no barrier. */
  async function exitAdmin() {
    await api.exitAdmin();
    setAdminUnlocked(false);
  }

  async function lock() {
    if (!pinLength.value) return;
    await api.lockSession();
    sessionLocked();
  }

  /** The back end already holds the session locked; only the window follows. */
  function sessionLocked() {
    locked.value = true;
    setAdminUnlocked(false);
  }

  function money(amount?: number | null) {
    return formatMoney(amount ?? 0, currency.value);
  }

  /** A rate in basis points as a percentage with the currency's decimal separator, without "%". */
  function rate(basisPoints?: number | null) {
    return basisPointsToPercent(basisPoints ?? 0, currency.value.decimalSeparator);
  }

  /** A decimal number (a margin, say) with the currency's decimal separator. */
  function decimal(value: number) {
    return decimalNumberText(value, currency.value.decimalSeparator);
  }

  return {
    ready,
    version,
    onboarded,
    pinLength,
    adminPinLength,
    locked,
    device,
    settings,
    local,
    staffMode,
    currency,
    taxConfig,
    storeName,
    apply,
    load,
    saveSettings,
    saveLocal,
    setPin,
    removePin,
    unlock,
    verifyPin,
    enterAdmin,
    exitAdmin,
    lock,
    sessionLocked,
    money,
    rate,
    decimal,
  };
});
