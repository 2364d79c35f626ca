import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@fontsource-variable/inter'
import './assets/style.css'
import App from './App.vue'
import { host } from './host'
import { router } from './router'

// Connects to the host first, so that its event entry point exists before anything is asked of it.
host()
createApp(App).use(createPinia()).use(router).mount('#app')
