/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { readNativeFacts } from './nativeFacts'

const iconPath = fileURLToPath(new URL('./assets/vendaro.svg', import.meta.url))

const native = readNativeFacts()

// The icon is served at "/vendaro.svg" (the page's favicon), both by the dev server and in the build.
function appIcon(): Plugin {
  return {
    name: 'kartello-app-icon',
    configureServer(server) {
      server.middlewares.use('/vendaro.svg', (_req, res) => {
        res.setHeader('Content-Type', 'image/svg+xml')
        res.end(readFileSync(iconPath))
      })
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'vendaro.svg', source: readFileSync(iconPath) })
    },
  }
}

export default defineConfig({
  base: '/',
  plugins: [vue(), tailwindcss(), appIcon()],
  publicDir: false,
  define: {
    __KARTELLO_VERSION__: JSON.stringify(native.version),
    __DETECTION_ORIGIN_PX__: JSON.stringify(native.detectionOriginPx),
    __OPEN_ADDRESS_PATTERN__: JSON.stringify(native.openAddressPattern),
    __TOOL_TEMPLATES__: JSON.stringify(native.toolTemplates),
    __FACTS__: JSON.stringify(native),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Pictures stay files, so that an address such as a scanner picture's is short where it is stored.
    assetsInlineLimit: (file) => (file.endsWith('.svg') ? false : undefined),
  },
  test: {
    environment: 'happy-dom',
    // Local times are checked against a zone away from UTC, so that a UTC slip shows.
    env: { TZ: 'Asia/Kolkata' },
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    // The limits only catch a hung test; on a machine busy with builds a correct test may take many seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
