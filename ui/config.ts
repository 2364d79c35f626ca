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
  /** The store page of the maker's card-valuation phone application (built-in news). */
  valueAppUrl: env.VITE_VALUE_APP_URL ?? '',
  /** The maker's community chat invitation ("Join our Discord"). */
  discordUrl: env.VITE_DISCORD_URL ?? '',
  /** The maker's profile on X ("Follow us on X"). */
  xUrl: env.VITE_X_URL ?? '',
  /** The video site whose watch addresses become embedded players. */
  youtubeUrl: (env.VITE_YOUTUBE_URL || 'https://www.youtube.com').replace(/\/+$/, ''),
} as const
