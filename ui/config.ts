// Build settings of the interface, from Vite environment variables; every one is empty unless configured.
// With no content address the interface uses its built-in content, as when offline.

const env = import.meta.env

export const config = {
  /** Base address of the content service (scheme and host, no trailing "/"). */
  contentUrl: (env.VITE_CONTENT_URL ?? '').replace(/\/+$/, ''),
  /** Access token of the content service. A secret: never logged or shown. */
  contentToken: env.VITE_CONTENT_TOKEN ?? '',
  /** The maker's terms and policies page. */
  termsUrl: env.VITE_TERMS_URL ?? '',
  /** The maker's community page. */
  communityUrl: env.VITE_COMMUNITY_URL ?? '',
  /** The maker's support page. */
  supportUrl: env.VITE_SUPPORT_URL ?? '',
  /** The maker's web site (Vendaro), linked from the note after a scan commit. */
  websiteUrl: env.VITE_WEBSITE_URL ?? '',
} as const
