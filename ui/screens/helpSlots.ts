// The help, news and update screens, taken from their folder when they are there, so the layout keeps their
// places empty until then.
import type { Component } from 'vue'

const modules = import.meta.glob<{ default: Component }>(
  [
    '../help/WelcomeScreen.vue',
    '../help/DetailsPage.vue',
    '../help/Changelog.vue',
    '../help/GetHelpDialog.vue',
    '../help/NewVersionAvailablePopUp.vue',
    '../help/UpdatesCheckDialog.vue',
  ],
  { eager: true },
)

function screen(path: string): Component | null {
  return modules[path]?.default ?? null
}

export const WelcomeScreen = screen('../help/WelcomeScreen.vue')
export const DetailsPage = screen('../help/DetailsPage.vue')
export const Changelog = screen('../help/Changelog.vue')
export const GetHelpDialog = screen('../help/GetHelpDialog.vue')
export const NewVersionAvailablePopUp = screen('../help/NewVersionAvailablePopUp.vue')
export const UpdatesCheckDialog = screen('../help/UpdatesCheckDialog.vue')

/** A news entry of the sidebar carousel. */
export interface SidebarAd {
  id: number | string
  description: string
  link: string
  icon: string
}

interface HelpModules {
  strapi?: { useStrapiHome?: () => { sidebarAds?: SidebarAd[] } }
  richText?: { renderRichText?: (text: string) => string }
  updateCheck?: Record<string, unknown>
}

const logic = import.meta.glob(['../help/strapiHome.ts', '../help/richText.ts', '../help/updateCheck.ts'], {
  eager: true,
})

const help: HelpModules = {
  strapi: logic['../help/strapiHome.ts'] as HelpModules['strapi'],
  richText: logic['../help/richText.ts'] as HelpModules['richText'],
  updateCheck: logic['../help/updateCheck.ts'] as HelpModules['updateCheck'],
}

/** The content store's news entries, or none while there is no content store. */
export function useSidebarAds(): () => SidebarAd[] {
  const store = help.strapi?.useStrapiHome?.()
  return () => store?.sidebarAds ?? []
}

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

/** Markup for a news text: the content store's rich-text rules when present, else the plain text with its lines. */
export function renderRichText(text: string): string {
  const rich = help.richText?.renderRichText?.(text)
  if (typeof rich === 'string') return rich
  return text.replace(/[&<>"']/g, (c) => escapes[c]).replace(/\n/g, '<br>')
}
