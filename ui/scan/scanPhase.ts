// The scan dialog's phase: one value says what the dialog is doing, and every step of the flow is an event
// that moves it on. An event that makes no sense in the current phase (editing a card while the page that
// holds it is being cut, say) is refused rather than half done.

export type Phase = 'idle' | 'scanning' | 'cutting' | 'reviewing' | 'editing' | 'failed'

export type PhaseEvent =
  /** A scan starts (a second one may start while one runs). */
  | 'start'
  /** The tool has delivered its pages; they are being cut into cards. */
  | 'cut'
  /** The run's cards are in the results. */
  | 'deliver'
  /** The tool or the cutting failed. */
  | 'fail'
  /** The crop editor opens over the results. */
  | 'edit'
  /** The crop editor closes (saved or cancelled). */
  | 'leaveEditor'
  /** A new batch or closing: the batch's work is gone, a running tool goes on. */
  | 'reset'

const TABLE: Record<Phase, Partial<Record<PhaseEvent, Phase>>> = {
  idle: { start: 'scanning', reset: 'idle' },
  scanning: { start: 'scanning', cut: 'cutting', deliver: 'reviewing', fail: 'failed', reset: 'scanning' },
  cutting: { start: 'scanning', cut: 'cutting', deliver: 'reviewing', fail: 'failed', reset: 'cutting' },
  reviewing: { start: 'scanning', edit: 'editing', reset: 'idle' },
  editing: { leaveEditor: 'reviewing', reset: 'idle' },
  failed: { start: 'scanning', edit: 'editing', reset: 'idle' },
}

/** The phase after `event`, or null when the event is not allowed in `phase`. */
export function nextPhase(phase: Phase, event: PhaseEvent): Phase | null {
  return TABLE[phase][event] ?? null
}

/** A tool or a cutting step is at work. */
export const isProcessing = (phase: Phase): boolean => phase === 'scanning' || phase === 'cutting'
