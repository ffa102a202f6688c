import { postShell } from "./http";

export async function openUrl(url: string): Promise<void> {
  await postShell("/shell/open-url", JSON.stringify({ url }));
}
