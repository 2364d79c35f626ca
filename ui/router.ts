import { createRouter, createWebHistory, type RouterScrollBehavior } from 'vue-router'

// Moving to another path shows the main area from its top; going back or forward restores the saved position.
const scrollBehavior: RouterScrollBehavior = (_to, _from, saved) => saved ?? { top: 0 }

export const routes = [
  { path: '/', name: 'home', component: () => import('./screens/HomeView.vue') },
  { path: '/help', redirect: '/help/getting-started' },
  { path: '/help/:id', name: 'help', component: () => import('./help/DetailsPage.vue') },
  { path: '/changelog', name: 'changelog', component: () => import('./help/Changelog.vue') },
  { path: '/:rest(.*)*', redirect: '/' },
]

export const router = createRouter({ history: createWebHistory('/'), routes, scrollBehavior })
