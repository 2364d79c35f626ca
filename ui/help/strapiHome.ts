// The content store: help articles, sidebar news, the welcome record and the changelog, filled once at start
// from the content service (or from the built-in content when offline or when no service is configured).
import { defineStore } from 'pinia'
import {
  configuredSource,
  endpoints,
  requestContent,
  toChangeLog,
  toHelpArticles,
  toMacWelcomeScreen,
  toSidebarAds,
  answerProblem,
  isJsonObject,
  type ChangelogRecord,
  type ContentSource,
  type HelpArticle,
  type MacWelcomeScreen,
  type SidebarAd,
} from './contentClient'
import { builtInHelpArticles, builtInMacWelcomeScreen, builtInSidebarAds } from './builtInContent'

export interface StrapiHomeState {
  appHelpArticles: HelpArticle[]
  sidebarAds: SidebarAd[]
  macWelcomeScreen: MacWelcomeScreen
  changeLog: ChangelogRecord[]
}

function logFailure(text: string, error: unknown) {
  console.error(text, error instanceof Error ? error.message : error)
}

export const useStrapiHome = defineStore('strapiHome', {
  state: (): StrapiHomeState => ({
    appHelpArticles: [],
    sidebarAds: [],
    macWelcomeScreen: {},
    changeLog: [],
  }),
  actions: {
    async fetchAppHelpArticles(source: ContentSource = configuredSource()) {
      try {
        const { path, query } = endpoints.appHelpArticles
        this.appHelpArticles = toHelpArticles(await requestContent(path, query, undefined, source))
      } catch (error) {
        logFailure('Error fetching data from the AppHelpArticles API:', error)
      }
    },
    async fetchChangeLogData(source: ContentSource = configuredSource()) {
      try {
        const { path, query, extra } = endpoints.changeLog
        const answer = await requestContent(path, query, extra, source)
        // An answer without a list (an error body among them) empties the changelog.
        this.changeLog = toChangeLog(answer)
        if (isJsonObject(answer) && answer.error) throw new Error(answerProblem(answer, ''))
      } catch (error) {
        logFailure('Error fetching data from the ChangeLog API:', error)
      }
    },
    async fetchSidebarAds(source: ContentSource = configuredSource()) {
      try {
        const { path, query } = endpoints.sidebarAds
        this.sidebarAds = toSidebarAds(await requestContent(path, query, undefined, source), source.base)
      } catch (error) {
        logFailure('Error fetching data from the Sidebar API:', error)
      }
    },
    async fetchMacWelcomeScreen(source: ContentSource = configuredSource()) {
      try {
        const { path, query } = endpoints.macWelcomeScreen
        const welcome = toMacWelcomeScreen(await requestContent(path, query, undefined, source), source.base)
        if (welcome) this.macWelcomeScreen = welcome
      } catch (error) {
        logFailure('Error fetching data from the MacWelcomeScreen API:', error)
      }
    },
    /** Starts the four requests at once; each writes its own field when its answer arrives. */
    fetchAllStrapiHomeData(source: ContentSource = configuredSource()) {
      return Promise.all([
        this.fetchAppHelpArticles(source),
        this.fetchSidebarAds(source),
        this.fetchMacWelcomeScreen(source),
        this.fetchChangeLogData(source),
      ])
    },
    /** The built-in content, with the same mappings; icon addresses stand as they are. The changelog stays empty. */
    readDataFromJSON() {
      this.appHelpArticles = toHelpArticles(builtInHelpArticles())
      this.sidebarAds = toSidebarAds(builtInSidebarAds(), '')
      this.macWelcomeScreen = toMacWelcomeScreen(builtInMacWelcomeScreen(), '') ?? {}
    },
    /** At start: the service when the computer is online and a service is configured, else the built-in content. */
    loadAtStart(online: boolean = navigator.onLine, source: ContentSource = configuredSource()) {
      if (online && source.base) return this.fetchAllStrapiHomeData(source)
      this.readDataFromJSON()
      return Promise.resolve()
    },
  },
})

export type StrapiHome = ReturnType<typeof useStrapiHome>
