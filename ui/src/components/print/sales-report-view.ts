import { computed } from "vue";
import type { SaleRow, SalesReport, SalesSummary, SaleStatus } from "@/api";
import { formatDate } from "@/lib/dates";
import { useAppStore } from "@/stores/app";
import { nonBlankLines } from "./receipt-settings";

/** What a printed sales report shows: the report of the range, its sales and their summary. */
export interface SalesReportData {
  from: number;
  to: number;
  printedAt: number;
  report: SalesReport;
  sales: SaleRow[];
  summary: SalesSummary;
  profit: boolean;
}

export interface ReportFigure {
  label: string;
  value: string;
  hint?: string;
  strong?: boolean;
}

const STATUSES: readonly [SaleStatus, string][] = [
  ["completed", "Completed"],
  ["partially_refunded", "Part refunded"],
  ["refunded", "Refunded"],
  ["voided", "Voided"],
];

/** The figures, status rows and header texts that the A4 and roll reports share. */
export function useSalesReportView(props: { data: SalesReportData }) {
  const app = useAppStore();

  const daily = computed(() => formatDate(props.data.from) === formatDate(props.data.to));
  const periodText = computed(() =>
    daily.value ? formatDate(props.data.from) : `${formatDate(props.data.from)} – ${formatDate(props.data.to)}`,
  );

  const figures = computed<ReportFigure[]>(() => {
    const { totals } = props.data.report;
    const rows: ReportFigure[] = [
      { label: "Sales", value: String(totals.count), hint: "voided excluded" },
      { label: "Items sold", value: String(totals.items_sold) },
      { label: "Gross", value: app.money(totals.gross) },
      { label: "Average sale", value: app.money(totals.average) },
      { label: "Discounts", value: app.money(totals.discount) },
      { label: "Refunds", value: app.money(totals.refunds) },
      { label: app.settings.tax_label || "Tax", value: app.money(totals.tax) },
      { label: "Net", value: app.money(totals.net), hint: "gross − refunds − tax", strong: true },
    ];
    if (props.data.profit) {
      const { cost, profit, units_without_cost: uncosted } = props.data.summary;
      rows.push(
        { label: "Cost of goods", value: app.money(cost) },
        {
          label: "Profit",
          value: app.money(profit),
          strong: true,
          hint: uncosted > 0 ? `${uncosted} units sold without a cost` : undefined,
        },
      );
    }
    return rows;
  });

  const statusRows = computed(() =>
    STATUSES.map(([status, label]) => {
      const sales = props.data.sales.filter((s) => s.status === status);
      return { status, label, count: sales.length, total: sales.reduce((sum, s) => sum + s.total, 0) };
    }),
  );

  const paymentsTotal = computed(() => props.data.report.payments.reduce((sum, p) => sum + p.amount, 0));
  const logo = computed(() => (app.settings.receipt_show_logo && app.settings.store_logo) || "");
  const addressLines = computed(() => [app.settings.store_address, app.settings.store_phone].flatMap(nonBlankLines));
  const showDays = computed(() => !daily.value && props.data.report.periods.length > 0);

  return { daily, periodText, figures, statusRows, paymentsTotal, logo, addressLines, showDays };
}
