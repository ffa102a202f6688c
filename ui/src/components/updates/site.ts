/** The maker's web site, a build setting: the source of updates and home of the legal pages. */
export const siteUrl = import.meta.env.VITE_SITE_URL || "https://tillora.invalid";
export const siteName = import.meta.env.VITE_SITE_NAME || "tillora.invalid";
