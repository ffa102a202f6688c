import { snakeCase } from "lodash-es";

export type Errors = string | string[] | null | undefined;

export function errorList(errors: Errors): string[] {
  if (!errors) return [];
  return Array.isArray(errors) ? errors.filter(Boolean) : [errors];
}

/** A field without an explicit id or name takes them from its label: "Store name" → input-store_name, store_name. */
export function fieldIds(props: { id?: string; name?: string; label?: string }) {
  const fromLabel = props.label ? snakeCase(props.label) : "";
  return {
    id: props.id || (fromLabel ? `input-${fromLabel}` : undefined),
    name: props.name || props.id || fromLabel || undefined,
  };
}

/** The ids of a field's help and error lines, and its aria-describedby naming those shown. */
export function describedBy(fieldId: string, help: boolean, invalid: boolean) {
  const helpId = `${fieldId}-help`;
  const errorId = `${fieldId}-error`;
  const shown = [help && helpId, invalid && errorId].filter(Boolean).join(" ");
  return { helpId, errorId, describedBy: shown || undefined };
}

export function randomId(prefix: string) {
  return `${prefix}-${Math.random().toString(36).slice(2, 10)}`;
}

export type OptionReader = string | ((option: any) => any);

export function readOption(option: any, reader: OptionReader) {
  return typeof reader === "function" ? reader(option) : option?.[reader];
}

export type Color = "primary" | "secondary" | "success" | "warning" | "danger" | "gray";
