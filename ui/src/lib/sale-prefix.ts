export const SALE_PREFIX_MAX_LENGTH = 6;

/**
 * What a prefix input keeps of typed text: upper case first, so that letters
 * whose upper case is plain A-Z survive, then only A-Z and 0-9, at most six.
 */
export function sanitizeSalePrefix(text: string): string {
  return text
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "")
    .slice(0, SALE_PREFIX_MAX_LENGTH);
}

/** The first sale number a prefix gives, as shown beside the input. */
export function salePrefixExample(prefix: string): string {
  return `${prefix || "A"}-000001`;
}
