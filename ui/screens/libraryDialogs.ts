// The settings and Add Scanner dialogs of the library, placed by the layout once they exist.
import type { Component } from 'vue'

const modules = import.meta.glob<{ default: Component }>(['../library/AppSettingsDialog.vue', '../library/AddScannerDialog.vue'], {
  eager: true,
})

export const AppSettingsDialog = modules['../library/AppSettingsDialog.vue']?.default ?? null
export const AddScannerDialog = modules['../library/AddScannerDialog.vue']?.default ?? null
