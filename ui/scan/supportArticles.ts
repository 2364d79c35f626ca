// The help articles of the " Support " menu and the view that renders one, taken from the help screens when
// they are there; until then the menu lists nothing.
import { computed, type Component } from 'vue'
import type { SupportArticle } from './ScanSupportMenu.vue'

interface HelpStore {
  appHelpArticles?: (SupportArticle & Record<string, unknown>)[]
}

const stores = import.meta.glob<{ useStrapiHome?: () => HelpStore }>('../help/strapiHome.ts', { eager: true })
const views = import.meta.glob<{ default: Component }>('../help/ArticleView.vue', { eager: true })

export function useSupportArticles() {
  const store = stores['../help/strapiHome.ts']?.useStrapiHome?.()
  const articles = computed<SupportArticle[]>(() => store?.appHelpArticles ?? [])
  return {
    get articles() {
      return articles.value
    },
    view: views['../help/ArticleView.vue']?.default ?? null,
  }
}
