// Shared screen state: small reactive objects created by a screen and reached by key from every screen inside it.
// Setting `open` in one screen opens the dialog that another screen draws.
import type { InjectionKey, Ref } from 'vue'
import type { ImportedPage } from '../host/protocol'
import type { ScannerRecord } from './types'

export interface FolderDialogState {
  open: boolean
  folder: {
    mode: 'create' | 'edit'
    name: string
    oldName: string
    location: string
  }
}

export interface SettingsDialogState {
  open: boolean
  settings: { addBlackBorder: boolean }
}

export interface UpdatesDialogState {
  open: boolean
  isNewVersion: boolean
  /** The offered version's manifest, or null when none. */
  manifestValue: { version: string; date?: string; body?: string } | null
}

export interface ScanDialogState {
  open: boolean
  /** The chosen scanner; null while closed. */
  scanner: ScannerRecord | null
  /** Pages chosen by "Import Pages…", handed to the dialog that opens for them. */
  pages?: ImportedPage[]
}

/** Created by MainLayout. */
export const folderDialogKey: InjectionKey<FolderDialogState> = Symbol('folderDialog')
export const scannerDialogKey: InjectionKey<Ref<boolean>> = Symbol('scannerDialog')
export const settingsDialogKey: InjectionKey<SettingsDialogState> = Symbol('settingsDialog')
export const appLoadedKey: InjectionKey<Ref<boolean>> = Symbol('appLoaded')
/** Created by PageSidebar (and a second updatesDialog by the update pop-up). */
export const helpDialogKey: InjectionKey<Ref<boolean>> = Symbol('helpDialog')
export const updatesDialogKey: InjectionKey<UpdatesDialogState> = Symbol('updatesDialog')
/** Created by PageContent, read by the scan dialog. */
export const scanDialogKey: InjectionKey<ScanDialogState> = Symbol('scanDialog')
/** The pinned layer above everything, where the scan dialog pins its notices (a Teleport target id). */
export const PINNED_LAYER_ID = 'pinned-layer'
