/**
 * The executable marks the pages it serves with a readable cookie named after
 * its port; the Vite preview has none. Decided once: it never changes.
 */
function servedByExecutable(): boolean {
  if (typeof document === "undefined") return false;
  const cookie = `tillora_bridge_${location.port}=1`;
  return document.cookie.split(";").some((part) => part.trim() === cookie);
}

export const isDesktop = servedByExecutable();
