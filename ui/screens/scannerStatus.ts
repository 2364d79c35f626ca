// Refreshes the registered scanners' online status through the scanner-listing tool.
import { getConnectedScanner, type FoundScanner } from '../library/settings'

type Lister = () => Promise<FoundScanner[]>

// The listing tool's operation lives with the scanning code; until it is there, every scanner stays "Offline".
const tools = import.meta.glob<{ listScanners?: Lister }>('../scan/scannerTools.ts', { eager: true })
const listScanners: Lister =
  Object.values(tools)[0]?.listScanners ?? (() => Promise.reject('the scanner-listing tool is not available'))

export function refreshScannerStatus(): Promise<void> {
  return getConnectedScanner(listScanners)
}
