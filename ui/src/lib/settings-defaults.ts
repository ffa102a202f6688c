export interface ShopSettings {
  store_name: string;
  store_address: string;
  store_phone: string;
  store_logo: string;
  currency_code: string;
  currency_symbol: string;
  currency_symbol_position: string;
  currency_thousand_separator: string;
  currency_decimal_separator: string;
  currency_decimals: number;
  tax_enabled: boolean;
  tax_rate: number;
  tax_label: string;
  prices_include_tax: boolean;
  payment_methods: string[];
  oversell: string;
  low_stock_threshold: number;
  receipt_header: string;
  receipt_footer: string;
  receipt_show_logo: boolean;
  label_fields: { title: boolean; price: boolean; sku: boolean };
  [key: string]: unknown;
}

export interface PrinterSettings {
  kind: string;
  connection: string;
  host: string;
  port: number;
  os_printer: string;
  paper_width: number;
  chars_per_line: number | null;
  cut: boolean;
  drawer: boolean;
  code_page: number | null;
}

export interface LabelPrinterSettings {
  kind: string;
  connection: string;
  host: string;
  port: number;
  os_printer: string;
  dpi: number;
  gap: number;
}

export interface LocalSettings {
  onboarded: boolean;
  printer: PrinterSettings;
  receipt_paper: string;
  after_sale: string;
  label_preset: string;
  label_printer: LabelPrinterSettings;
  camera_id: string;
  pos_view: string;
  sync_interval: number;
  update_auto_check: boolean;
  update_checked_at: number;
  update_skipped_version: string;
  [key: string]: unknown;
}

export const defaultSettings: Readonly<ShopSettings> = {
  store_name: "",
  store_address: "",
  store_phone: "",
  store_logo: "",
  currency_code: "USD",
  currency_symbol: "$",
  currency_symbol_position: "before",
  currency_thousand_separator: ",",
  currency_decimal_separator: ".",
  currency_decimals: 2,
  tax_enabled: false,
  tax_rate: 0,
  tax_label: "Tax",
  prices_include_tax: false,
  payment_methods: ["cash", "card", "other"],
  oversell: "warn",
  low_stock_threshold: 5,
  receipt_header: "",
  receipt_footer: "Thank you for shopping with us!",
  receipt_show_logo: true,
  label_fields: { title: true, price: true, sku: false },
};

export const defaultPrinter: Readonly<PrinterSettings> = {
  kind: "system",
  connection: "network",
  host: "",
  port: 9100,
  os_printer: "",
  paper_width: 80,
  chars_per_line: null,
  cut: true,
  drawer: false,
  code_page: null,
};

export const defaultLabelPrinter: Readonly<LabelPrinterSettings> = {
  kind: "system",
  connection: "network",
  host: "",
  port: 9100,
  os_printer: "",
  dpi: 203,
  gap: 2,
};

export const defaultLocalSettings: Readonly<LocalSettings> = {
  onboarded: false,
  printer: defaultPrinter,
  receipt_paper: "80mm",
  after_sale: "ask",
  label_preset: "sheet-2.5x1.3in",
  label_printer: defaultLabelPrinter,
  camera_id: "",
  pos_view: "grid",
  sync_interval: 30,
  update_auto_check: true,
  update_checked_at: 0,
  update_skipped_version: "",
};
