export type JsonMap = Record<string, unknown>;

export interface Device {
  device_id: string;
  device_prefix: string;
  sale_seq: number;
  name: string;
}

export interface SyncStatus {
  available: boolean;
  signed_in: boolean;
  connected: boolean;
  account_email: string | null;
  spreadsheet_id: string | null;
  spreadsheet_url: string | null;
  last_sync_at: number | null;
  last_error: string | null;
  state: string;
  pending: number;
  interval_secs: number;
}

/** A store spreadsheet found in the Google account. */
export interface StoreSummary {
  id: string;
  name: string;
  modified_time: string | null;
  store_name: string | null;
  counts: Record<string, number>;
  last_sync_at: number | null;
  devices: number;
}

export interface Bootstrap {
  device: Device;
  settings: JsonMap;
  local: JsonMap;
  onboarded: boolean;
  pin_length: number | null;
  admin_pin_length: number | null;
  sync: SyncStatus;
  version: string;
}

export type PinKind = "staff" | "admin";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
