import { createRouter, createWebHistory, type RouterScrollBehavior } from 'vue-router'
import HomeView from './screens/HomeView.vue'
import DetailsPage from './help/DetailsPage.vue'
import Changelog from './help/Changelog.vue'

// Moving to another path shows the main area from its top; going back or forward restores the saved position.
const scrollBehavior: RouterScrollBehavior = (_to, _from, saved) => saved ?? { top: 0 }

export const routes = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/help', redirect: '/help/getting-started' },
  { path: '/help/:id', name: 'help', component: DetailsPage },
  { path: '/changelog', name: 'changelog', component: Changelog },
  { path: '/:rest(.*)*', redirect: '/' },
]

export const router = createRouter({ history: createWebHistory('/'), routes, scrollBehavior })
