const MB = 1024 * 1024;

/** Bytes as the download line shows them: megabytes with one decimal from 1 MB, else whole kilobytes. */
export function sizeText(bytes: number): string {
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}
