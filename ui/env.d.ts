/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_CONTENT_URL?: string
  readonly VITE_CONTENT_TOKEN?: string
  readonly VITE_TERMS_URL?: string
  readonly VITE_COMMUNITY_URL?: string
  readonly VITE_SUPPORT_URL?: string
  readonly VITE_WEBSITE_URL?: string
  readonly VITE_VALUE_APP_URL?: string
  readonly VITE_DISCORD_URL?: string
  readonly VITE_X_URL?: string
  readonly VITE_YOUTUBE_URL?: string
}

// The facts shared with the native programs (facts/facts.json), put in by the build (vite.config.ts).
/** The application's version (the native project's). */
declare const __KARTELLO_VERSION__: string
/** Every shared fact (the native side reads the same file). */
declare const __FACTS__: import('./nativeFacts').NativeFacts
/** Where the card finder's detection region starts on a page, in pixels from the corner (the core's value). */
declare const __DETECTION_ORIGIN_PX__: number
/** The addresses the host opens outside the window, as a regular expression (the host's). */
declare const __OPEN_ADDRESS_PATTERN__: string
/** The host's launch table: per tool, each argument's fixed text, or null where the page supplies it. */
declare const __TOOL_TEMPLATES__: Record<string, (string | null)[]>

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
