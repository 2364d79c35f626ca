// The height of the folder view's card pictures, which the user chooses (a slider, Ctrl+plus and Ctrl+minus); it
// holds while the application runs, whichever folder or view is shown.
import { reactive } from 'vue'

/** The sizes offered, smallest first; 144 px is the first size. */
export const PICTURE_HEIGHTS = [96, 120, 144, 168, 192, 216, 240, 264, 288]

export const pictureSize = reactive({ height: 144 })
