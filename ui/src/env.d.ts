/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The maker's web site, named by the updates and about screens. */
  readonly VITE_SITE_URL?: string;
  readonly VITE_SITE_NAME?: string;
}
