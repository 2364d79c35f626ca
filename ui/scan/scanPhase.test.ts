import { describe, expect, it } from 'vitest'
import { nextPhase, type Phase, type PhaseEvent } from './scanPhase'

// Every phase against every event: what the dialog does next, or null where the event is refused.
const TABLE: [Phase, Record<PhaseEvent, Phase | null>][] = [
  ['idle', { start: 'scanning', cut: null, deliver: null, fail: null, edit: null, leaveEditor: null, reset: 'idle' }],
  [
    'scanning',
    {
      start: 'scanning',
      cut: 'cutting',
      deliver: 'reviewing',
      fail: 'failed',
      edit: null,
      leaveEditor: null,
      reset: 'scanning',
    },
  ],
  [
    'cutting',
    {
      start: 'scanning',
      cut: 'cutting',
      deliver: 'reviewing',
      fail: 'failed',
      edit: null,
      leaveEditor: null,
      reset: 'cutting',
    },
  ],
  [
    'reviewing',
    { start: 'scanning', cut: null, deliver: null, fail: null, edit: 'editing', leaveEditor: null, reset: 'idle' },
  ],
  [
    'editing',
    { start: null, cut: null, deliver: null, fail: null, edit: null, leaveEditor: 'reviewing', reset: 'idle' },
  ],
  [
    'failed',
    { start: 'scanning', cut: null, deliver: null, fail: null, edit: 'editing', leaveEditor: null, reset: 'idle' },
  ],
]

describe('scan dialog phases', () => {
  it.each(TABLE)('from %s', (phase, events) => {
    const got = Object.fromEntries(Object.keys(events).map((e) => [e, nextPhase(phase, e as PhaseEvent)]))
    expect(got).toEqual(events)
  })
})
