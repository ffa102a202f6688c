import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class inputs; of two utilities of the same group the later one wins. */
export function joinClasses(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
