import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import { arrangePages, FILES_SOURCE, SUMMARY_MS } from './scanFlow'
import { ROOT, SCRATCH, settle, setupScanEnv as setup, view, type Env } from './scanTestEnv'

let errors: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  setHost(null)
  vi.restoreAllMocks()
})

describe('flatbed flow', () => {
  let env: Env
  beforeEach(() => {
    env = setup('flatbed')
  })

  it('scans fronts, then backs, and pairs them by card number', async () => {
    const { flow, runs } = env
    runs.push([{ cards: 3 }], [{ cards: 2 }])
    await flow.scan()
    expect(view(flow)).toMatchObject({ frontsScanned: true, sideHintShown: true, hasResult: true, processing: false })
    expect(flow.state.sides.front.pagePath).toBe(`${SCRATCH}/scan_1.jpg`)
    expect(view(flow).completeDisabled).toBe(true)

    const backs = flow.scanBacks()
    // Marked when the button is pressed, not when the scan ends.
    expect(view(flow)).toMatchObject({
      backsScanned: true,
      completeHintShown: true,
      currentSide: 'back',
      processing: true,
    })
    await backs
    await settle()
    const s = flow.state
    expect(s.results.map((p) => [p.front?.name, p.back?.name])).toEqual([
      ['front0.jpg', 'back0.jpg'],
      ['front1.jpg', 'back1.jpg'],
      ['front2.jpg', undefined],
    ])
    expect(view(flow).completeDisabled).toBe(false)
    expect(s.results[0].back?.image).toMatch(/^data:image\/jpeg;base64,/)
    expect(s.results[0].back?.size).toMatch(/^\d+\.\d$/)
    expect(s.sides.back.pagePicture).toBe(s.preview)
    expect(s.sides.back.pagePicture).not.toBe('')
    expect(env.fake.callsOf('get_cards_2')).toEqual([
      { path: `${SCRATCH}/scan_1.jpg`, border: 1, margin: 20, filePrefix: 'front', outPath: SCRATCH },
      { path: `${SCRATCH}/scan_2.jpg`, border: 1, margin: 20, filePrefix: 'back', outPath: SCRATCH },
    ])
    // The flatbed scan never asks for duplex: the tool gets the scratch pattern and the device.
    expect(env.fake.spawned[0].args).toEqual(['--scan', `${SCRATCH}/scan_{}.jpg`, '--device', 'fixture:0'])
  })

  it('fronts that yield no card still count as scanned', async () => {
    env.runs.push([{ cards: 0 }])
    await env.flow.scan()
    expect(view(env.flow)).toMatchObject({ frontsScanned: true, hasResult: true, results: [], completeDisabled: true })
    env.flow.setSide('back')
    expect(env.flow.state.currentSide).toBe('back')
  })

  it('keeps turns of same-named cards across a rescan of the fronts', async () => {
    const { flow, runs } = env
    runs.push([{ cards: 2 }], [{ cards: 2 }], [{ cards: 1 }])
    await flow.scan()
    await flow.scanBacks()
    flow.rotate(0, 'front')
    flow.rotate(0, 'back')
    flow.rotate(0, 'back')
    flow.rotate(1, 'front')
    await flow.rescanFronts()
    expect(flow.state.currentSide).toBe('front')
    // The second back lost its front: it stays, as a back without a front.
    expect(flow.state.results.map((p) => [p.front?.rotated, p.back?.rotated])).toEqual([
      [90, 180],
      [undefined, 0],
    ])
  })

  it.each([
    { what: 'the tool cannot start', run: undefined, spawnFails: true, kind: 'other' },
    { what: 'the tool ends with an error and no page', run: undefined, kind: 'empty' },
    { what: 'the tool finds no page', run: [], kind: 'other' },
    { what: 'extraction fails', run: [{ cards: null }], kind: 'cut' },
  ])(
    'when $what the scan fails and says why; results stay, the side has lost its cards',
    async ({ run, spawnFails, kind }) => {
      const { flow, runs } = env
      runs.push([{ cards: 2 }], [{ cards: 2 }])
      await flow.scan()
      await flow.scanBacks()
      const before = flow.state.results.map((p) => [p.front?.name, p.back?.name])
      if (run) runs.push(run)
      if (spawnFails) env.fake.failOn('process.spawn', 'cannot start tools/scanline')
      await flow.rescanBacks()
      expect(flow.processing).toBe(false)
      expect(flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual(before)
      expect(flow.state.sides.back.cards).toEqual([])
      expect(view(flow)).toMatchObject({ phase: 'failed', hasResult: false, failure: { kind } })
      expect(flow.state.retry).toEqual({ flow: 'flatbed', side: 'back' })
    },
  )

  it('"Try Again" repeats the failed side and clears the failure once it works', async () => {
    const { flow, runs } = env
    runs.push([{ cards: 2 }])
    await flow.scan()
    flow.setSide('back')
    await flow.scanBacks() // no run scripted: the feeder-empty error
    expect(view(flow).phase).toBe('failed')
    flow.setSide('front')
    runs.push([{ cards: 2 }])
    await flow.tryAgain()
    expect(view(flow)).toMatchObject({ phase: 'reviewing', failure: null, currentSide: 'back', hasResult: true })
    expect(flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual([
      ['front0.jpg', 'back0.jpg'],
      ['front1.jpg', 'back1.jpg'],
    ])
    // Nothing to repeat outside a failure.
    await flow.tryAgain()
    expect(env.fake.spawned).toHaveLength(3)
  })

  it('front only: enables complete at once, clears backs scanned; switching off changes nothing', async () => {
    const { flow, runs } = env
    runs.push([{ cards: 1 }], [{ cards: 1 }])
    await flow.scan()
    await flow.scanBacks()
    flow.setFrontOnly(true)
    expect(view(flow)).toMatchObject({ completeDisabled: false, backsScanned: false })
    flow.setFrontOnly(false)
    expect(view(flow)).toMatchObject({ completeDisabled: false, backsScanned: false, frontOnly: false })
  })

  it('rotating four times comes back to 0; removing drops the whole pair', async () => {
    const { flow, runs } = env
    runs.push([{ cards: 2 }], [{ cards: 2 }])
    await flow.scan()
    await flow.scanBacks()
    for (let i = 0; i < 3; i++) flow.rotate(1, 'back')
    expect(flow.state.results[1].back?.rotated).toBe(270)
    flow.rotate(1, 'back')
    expect(flow.state.results[1].back?.rotated).toBe(0)
    flow.remove(0)
    expect(flow.state.results.map((p) => p.front?.name)).toEqual(['front1.jpg'])
    expect(env.fake.has(`${SCRATCH}/front0.jpg`)).toBe(true)
  })
})

describe('crop editor', () => {
  it('starts at the card box on the page, re-cuts from the page with the border and reloads the card', async () => {
    const env = setup('flatbed')
    const { flow, runs, fake } = env
    runs.push([
      {
        cards: 2,
        boxes: [
          { left: 1, top: 2, width: 3, height: 4 },
          { left: 150, top: 60, width: 620, height: 880 },
        ],
      },
    ])
    await flow.scan()
    await settle()
    flow.openEditor(1, 'front')
    // The card's box is measured from the detection region, 50 px in from the page's corner; the editor shows the page.
    expect(flow.editorOpen).toBe(true)
    expect(flow.editor.state).toMatchObject({
      side: 'front',
      index: 1,
      rect: { left: 200, top: 110, width: 620, height: 880 },
    })
    expect(flow.state.results[1].front).toMatchObject({ left: 150, top: 60, width: 620, height: 880 })
    expect(flow.editorPagePicture).toBe(flow.state.sides.front.pagePicture)
    flow.editor.changed({ left: 140.4, top: 55.6, width: 630, height: 890 }, 'data:image/png;base64,AA==')
    const before = flow.state.results[1].front!.image
    expect(await flow.saveEditor()).toBe(true)
    expect(fake.callsOf('crop_image')).toEqual([
      {
        inputPath: `${SCRATCH}/scan_1.jpg`,
        outputPath: `${SCRATCH}/front1.jpg`,
        x: 140,
        y: 56,
        width: 630,
        height: 890,
        borderSize: 20,
      },
    ])
    expect(flow.editorOpen).toBe(false)
    await settle()
    expect(flow.state.results[1].front!.image).not.toBe(before)
  })

  it('saving the starting rectangle unchanged re-cuts the card where get_cards_2 found it on the page', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 1, boxes: [{ left: -10, top: 0, width: 600, height: 840 }] }])
    await env.flow.scan()
    await settle()
    env.flow.openEditor(0, 'front')
    expect(await env.flow.saveEditor()).toBe(true)
    expect(env.fake.callsOf('crop_image')).toEqual([expect.objectContaining({ x: 40, y: 50, width: 600, height: 840 })])
    expect(env.flow.state.sides.front.cards[0]).toMatchObject({ left: -10, top: 0 })
  })

  it('stays open and leaves the card alone when the re-cut fails', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 1 }])
    await env.flow.scan()
    await settle()
    env.store.settings.addBlackBorder = false
    env.fake.failOn('crop_image', 'cannot write')
    env.flow.openEditor(0, 'front')
    const before = env.fake.text(`${SCRATCH}/front0.jpg`)
    expect(await env.flow.saveEditor()).toBe(false)
    expect(env.flow.editorOpen).toBe(true)
    expect(env.fake.text(`${SCRATCH}/front0.jpg`)).toBe(before)
    expect((env.fake.callsOf('crop_image')[0] as { borderSize: number }).borderSize).toBe(0)
  })

  it('does not open on a back without a picture, nor in the feeder flow', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 1 }])
    await env.flow.scan()
    env.flow.state.results[0].back = { name: 'back0.jpg', path: '', image: '', size: '', rotated: 0 }
    env.flow.openEditor(0, 'back')
    expect(env.flow.editorOpen).toBe(false)
    env.dialog.scanner = { image: '', id: 'x', name: 'X', mode: 'autofeed', status: 'Online' }
    env.flow.openEditor(0, 'front')
    expect(env.flow.editorOpen).toBe(false)
  })
})

describe('feeder flow', () => {
  it('pairs pages front/back, takes the first card of each page, keeps an odd last page without a back, skips failed pairs', async () => {
    const env = setup('autofeed')
    const { flow, runs, fake } = env
    runs.push([{ cards: 1 }, { cards: 2 }, { cards: 0 }, { cards: 1 }, { cards: 1 }])
    await flow.scanFeeder()
    expect(flow.state.results).toEqual([
      {
        front: expect.objectContaining({ name: 'scan_1.jpg', path: `${SCRATCH}/crop_10.jpg`, rotated: 0 }),
        back: expect.objectContaining({ name: 'scan_2.jpg', path: `${SCRATCH}/crop_20.jpg`, rotated: 0 }),
      },
      // The fifth page has no page after it: its card is kept, its back shown as missing.
      { front: expect.objectContaining({ name: 'scan_5.jpg', path: `${SCRATCH}/crop_50.jpg`, rotated: 0 }) },
    ])
    expect(view(flow)).toMatchObject({ processing: false, hasResult: true, feederRunning: false, completeShown: true })
    expect(flow.state.preview).toBe(flow.state.results.at(-1)!.front!.image)
    expect(fake.callsOf('get_cards_2').map((a) => (a as { filePrefix: string }).filePrefix)).toEqual([
      'crop_1',
      'crop_2',
      'crop_3',
      'crop_4',
      'crop_5',
    ])

    // "Continue Scanning" appends; an extraction failure skips only its pair.
    runs.push([{ cards: 1 }, { cards: null }, { cards: 1 }, { cards: 1 }])
    await flow.scanFeeder()
    expect(flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual([
      ['scan_1.jpg', 'scan_2.jpg'],
      ['scan_5.jpg', undefined],
      ['scan_8.jpg', 'scan_9.jpg'],
    ])
  })

  it('pause leaves the run going and shows complete; the run still delivers', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }])
    const run = env.flow.scanFeeder()
    expect(env.flow.feederRunning).toBe(true)
    env.flow.pause()
    expect(view(env.flow)).toMatchObject({ feederRunning: false, completeShown: true, processing: true })
    await run
    expect(env.flow.state.results).toHaveLength(1)
  })

  it('a tool that cannot start ends the run with complete shown and nothing added', async () => {
    const env = setup('autofeed')
    env.fake.failOn('process.spawn', 'cannot start')
    await env.flow.scanFeeder()
    expect(view(env.flow)).toMatchObject({
      processing: false,
      feederRunning: false,
      completeShown: true,
      hasResult: false,
      results: [],
    })
  })

  it('a jam keeps the sheets that went through before it', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }, { cards: 1 }])
    env.jamNext = true
    await env.flow.scanFeeder()
    expect(env.flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual([['scan_1.jpg', 'scan_2.jpg']])
    expect(view(env.flow)).toMatchObject({
      processing: false,
      feederRunning: false,
      completeShown: true,
      hasResult: true,
    })
  })
})

describe('commit', () => {
  async function scanned(env: Env, fronts: number, backs: number) {
    env.runs.push([{ cards: fronts }], [{ cards: backs }])
    await env.flow.scan()
    await env.flow.scanBacks()
    await settle()
  }

  it('numbers pairs from fileIdx, copies byte for byte, turns copies once, records the cards', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true })
    try {
      const env = setup('flatbed', { fileIdx: 13, folders: ['Box', 'Other'] })
      await scanned(env, 3, 3)
      env.flow.rotate(1, 'front')
      env.flow.rotate(1, 'front')
      await env.flow.complete()
      const box = `${ROOT}/Box`
      expect(env.fake.pathsUnder(box)).toEqual(
        [13, 14, 15].flatMap((n) => [`${box}/KRT-000000${n}-back.jpg`, `${box}/KRT-000000${n}-front.jpg`]),
      )
      expect(env.fake.text(`${box}/KRT-00000013-front.jpg`)).toBe(env.fake.text(`${SCRATCH}/front0.jpg`))
      expect(env.fake.text(`${box}/KRT-00000014-front.jpg`)).toBe(
        `${env.fake.text(`${SCRATCH}/front1.jpg`)} turned 180`,
      )
      expect(env.fake.callsOf('rotate_image')).toEqual([{ path: `${box}/KRT-00000014-front.jpg`, rotate: 180 }])
      expect(env.store.fileIdx).toBe(16)
      const folder = env.store.folders.find((f) => f.name === 'Box')!
      expect(folder.cards).toHaveLength(3)
      expect(folder.cards[1]).toEqual({
        front: {
          name: 'KRT-00000014-front.jpg',
          path: `${box}/KRT-00000014-front.jpg`,
          rotated: 180,
          image: expect.stringMatching(/^data:image\/jpeg;base64,/),
          size: expect.any(String),
          modified: '2026-12-17 10:00:00',
        },
        back: expect.objectContaining({ name: 'KRT-00000014-back.jpg', rotated: 0 }),
      })
      expect(view(env.flow)).toMatchObject({
        open: false,
        scanner: null,
        results: [],
        summaryShown: true,
        summaryCount: 3,
      })
      // The folder took its new time and went to the top, selected.
      expect(env.store.folders[0].name).toBe('Box')
      expect(env.store.folders[0].modified).not.toBe('2020-01-01 00:00:00')
      expect(env.store.selectedFolderIdx).toBe(0)
      vi.advanceTimersByTime(SUMMARY_MS - 1)
      expect(view(env.flow).summaryShown).toBe(true)
      vi.advanceTimersByTime(1)
      expect(view(env.flow).summaryShown).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('never overwrites a card file already in the folder: its number is skipped', async () => {
    const env = setup('flatbed', { fileIdx: 5 })
    env.fake.addFile(`${ROOT}/Box/KRT-00000006-back.jpg`, 'put there from outside')
    await scanned(env, 2, 2)
    await env.flow.complete()
    expect(env.fake.text(`${ROOT}/Box/KRT-00000006-back.jpg`)).toBe('put there from outside')
    expect(env.fake.has(`${ROOT}/Box/KRT-00000006-front.jpg`)).toBe(false)
    expect(env.store.folders[0].cards.map((c) => c.front?.name)).toEqual([
      'KRT-00000005-front.jpg',
      'KRT-00000007-front.jpg',
    ])
    expect(env.store.fileIdx).toBe(8)
  })

  it('a card that cannot be committed stops the batch: the ones before are in, it and the rest stay to try again', async () => {
    const env = setup('flatbed', { folders: ['Box'] })
    await scanned(env, 3, 3)
    env.flow.rotate(2, 'back')
    const note = `${SCRATCH}/commit.json`
    env.fake.failOn('library.commitCard', 'cannot write /Box/back: No space left on device', (a) =>
      JSON.stringify(a.sides).includes('/back1.jpg'),
    )
    await env.flow.complete()
    const box = `${ROOT}/Box`
    // Card 1 whole; nothing of card 2 (a whole card or nothing), card 3 never tried.
    expect(env.fake.pathsUnder(box)).toEqual([`${box}/KRT-00000001-back.jpg`, `${box}/KRT-00000001-front.jpg`])
    expect(env.store.folders[0].cards.map((c) => [c.front?.name, c.back?.name])).toEqual([
      ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'],
    ])
    expect(env.store.fileIdx).toBe(2)
    expect(view(env.flow)).toMatchObject({ open: true, summaryShown: true, summaryCount: 1 })
    expect(errors).toHaveBeenCalledWith(expect.stringMatching(/^the commit stopped after 1 of 3 cards: cannot write/))
    expect(env.flow.state.summary.failure).toEqual({
      notAdded: 2,
      reason: 'cannot write /Box/back: No space left on device',
    })
    // The two cards not committed stay in the dialog, turns and all, and in the scratch folder.
    expect(env.flow.state.results.map((p) => [p.front?.name, p.back?.name, p.back?.rotated])).toEqual([
      ['front1.jpg', 'back1.jpg', 0],
      ['front2.jpg', 'back2.jpg', 90],
    ])
    expect(['front1.jpg', 'back1.jpg', 'front2.jpg', 'back2.jpg'].every((f) => env.fake.has(`${SCRATCH}/${f}`))).toBe(
      true,
    )
    // The note offers them at the next start, should the window close now.
    expect(JSON.parse(env.fake.text(note)!)).toEqual({
      folder: 'Box',
      folderPath: box,
      frontOnly: false,
      pairs: [
        {
          front: { name: 'front1.jpg', path: `${SCRATCH}/front1.jpg`, rotated: 0 },
          back: { name: 'back1.jpg', path: `${SCRATCH}/back1.jpg`, rotated: 0 },
        },
        {
          front: { name: 'front2.jpg', path: `${SCRATCH}/front2.jpg`, rotated: 0 },
          back: { name: 'back2.jpg', path: `${SCRATCH}/back2.jpg`, rotated: 90 },
        },
      ],
    })
    // Another try once there is room: the rest goes in, numbered on, and the note goes.
    env.fake.clearFailures()
    await env.flow.complete()
    expect(env.store.folders.find((f) => f.name === 'Box')!.cards.map((c) => c.back?.name)).toEqual([
      'KRT-00000001-back.jpg',
      'KRT-00000002-back.jpg',
      'KRT-00000003-back.jpg',
    ])
    expect(env.fake.text(`${box}/KRT-00000003-back.jpg`)).toBe(`${env.fake.text(`${SCRATCH}/back2.jpg`)} turned 90`)
    expect(view(env.flow)).toMatchObject({ open: false, summaryCount: 2 })
    expect(env.flow.state.summary.failure).toBeNull()
    expect(env.fake.has(note)).toBe(false)
  })

  it('discarding the cards of a stopped commit forgets its note; a commit with no room for the note adds nothing', async () => {
    const env = setup('flatbed')
    await scanned(env, 2, 2)
    env.fake.failOn('library.commitCard', 'No space left on device')
    await env.flow.complete()
    expect(env.fake.has(`${SCRATCH}/commit.json`)).toBe(true)
    env.flow.requestClose()
    env.flow.discard()
    await settle()
    expect(env.fake.has(`${SCRATCH}/commit.json`)).toBe(false)
    expect(view(env.flow).open).toBe(false)

    const again = setup('flatbed')
    await scanned(again, 1, 1)
    again.fake.failOn('fs.writeTextFile', 'No space left on device')
    await again.flow.complete()
    expect(again.fake.pathsUnder(`${ROOT}/Box`)).toEqual([])
    expect(again.flow.state.results).toHaveLength(1)
    expect(again.flow.state.summary.failure?.reason).toMatch(/could not be prepared: No space left on device/)
  })

  it('stops with a message instead of numbering past eight digits', async () => {
    const env = setup('flatbed', { fileIdx: 99999999 })
    await scanned(env, 2, 2)
    await env.flow.complete()
    expect(env.fake.pathsUnder(`${ROOT}/Box`)).toEqual([
      `${ROOT}/Box/KRT-99999999-back.jpg`,
      `${ROOT}/Box/KRT-99999999-front.jpg`,
    ])
    expect(env.flow.state.summary.failure).toEqual({ notAdded: 1, reason: 'no card number is left' })
    expect(env.store.fileIdx).toBe(100000000)
  })

  it('front only: a back is copied but not recorded; a back-only pair adds no card but uses its number', async () => {
    const env = setup('flatbed')
    await scanned(env, 1, 1)
    env.flow.state.results.push({
      back: { name: 'back9.jpg', path: `${SCRATCH}/back0.jpg`, image: '', size: '', rotated: 0 },
    })
    env.flow.setFrontOnly(true)
    await env.flow.complete()
    expect(env.store.folders[0].cards).toEqual([{ front: expect.objectContaining({ name: 'KRT-00000001-front.jpg' }) }])
    expect(env.fake.has(`${ROOT}/Box/KRT-00000001-back.jpg`)).toBe(true)
    expect(env.fake.has(`${ROOT}/Box/KRT-00000002-back.jpg`)).toBe(true)
    expect(env.store.fileIdx).toBe(3)
  })

  it('front only with no results: summary 0 and the dialog closes', async () => {
    const env = setup('flatbed')
    env.flow.setFrontOnly(true)
    expect(view(env.flow).completeDisabled).toBe(false)
    await env.flow.complete()
    expect(view(env.flow)).toMatchObject({ summaryCount: 0, summaryShown: true, open: false, frontOnly: false })
    expect(env.store.folders[0].cards).toEqual([])
  })

  it('goes to the folder shown as selected while a search is active', async () => {
    const env = setup('flatbed', { folders: ['Alpha', 'Beta', 'Gamma'] })
    env.store.searchFolders = 'mm'
    env.store.selectedFolderIdx = 0
    await scanned(env, 1, 1)
    await env.flow.complete()
    expect(env.fake.has(`${ROOT}/Gamma/KRT-00000001-front.jpg`)).toBe(true)
    expect(env.store.folders.find((f) => f.name === 'Gamma')!.cards).toHaveLength(1)
  })

  it('keep scanning: stays open with a new batch of fronts, numbers continue, the folder time waits', async () => {
    const env = setup('flatbed')
    await scanned(env, 2, 2)
    env.flow.state.keepScanning = true
    env.flow.state.hints.side = true
    expect(env.flow.state.currentSide).toBe('back')
    await env.flow.complete()
    expect(view(env.flow)).toMatchObject({
      open: true,
      results: [],
      frontsScanned: false,
      backsScanned: false,
      completeDisabled: true,
      sideHintShown: false,
      completeHintShown: false,
      // The cards on the glass are new ones: the batch starts with their fronts.
      currentSide: 'front',
      keepScanning: true,
    })
    expect(env.store.folders[0].modified).toBe('2020-01-01 00:00:00')
    // Twice in a row: each new batch scans fronts first, then backs, and pairs them with each other only.
    for (const batch of [1, 2]) {
      await scanned(env, 1, 1)
      expect(env.fake.callsOf('get_cards_2').slice(-2)).toMatchObject([{ filePrefix: 'front' }, { filePrefix: 'back' }])
      expect(env.flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual([['front0.jpg', 'back0.jpg']])
      env.flow.state.keepScanning = batch === 1
      await env.flow.complete()
      expect(env.flow.state.currentSide).toBe('front')
    }
    expect(env.store.folders[0].cards.map((c) => [c.front?.name, c.back?.name])).toEqual(
      [1, 2, 3, 4].map((n) => [`KRT-0000000${n}-front.jpg`, `KRT-0000000${n}-back.jpg`]),
    )
  })

  it.each([
    {
      what: 'a back page with one card fewer',
      fronts: 3,
      backs: 2,
      question: ['1 card has no back — commit it as a front only?'],
    },
    {
      what: 'a back page with one card more',
      fronts: 2,
      backs: 3,
      question: ['1 card has no front — commit it as a back only?'],
    },
  ])('asks before committing pairs that lack a side: $what', async ({ fronts, backs, question }) => {
    const env = setup('flatbed')
    // Cards in a row, each back where its front lay.
    const row = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ left: 900 * i, top: 10, width: 600, height: 840 }))
    env.runs.push([{ cards: fronts, boxes: row(fronts) }], [{ cards: backs, boxes: row(backs) }])
    await env.flow.scan()
    await env.flow.scanBacks()
    await settle()
    await env.flow.complete()
    expect(env.flow.missingQuestion).toEqual(question)
    expect(view(env.flow)).toMatchObject({ open: true, summaryShown: false })
    expect(env.fake.pathsUnder(`${ROOT}/Box`)).toEqual([])

    // "Not yet" leaves everything as it was; asked again, "Commit" commits the cards as they are.
    env.flow.cancelMissing()
    expect(env.flow.missingQuestion).toBeNull()
    expect(env.flow.state.results).toHaveLength(Math.max(fronts, backs))
    await env.flow.complete()
    await env.flow.confirmMissing()
    const cards = env.store.folders[0].cards
    expect(cards).toHaveLength(Math.max(fronts, backs))
    expect(cards.filter((c) => c.front && c.back)).toHaveLength(Math.min(fronts, backs))
    expect(view(env.flow)).toMatchObject({ open: false, summaryCount: Math.max(fronts, backs) })
  })

  it('asks nothing when every pair is whole, or when only fronts are scanned', async () => {
    const env = setup('flatbed')
    await scanned(env, 2, 2)
    env.flow.state.keepScanning = true
    await env.flow.complete()
    expect(env.flow.missingQuestion).toBeNull()
    expect(env.store.folders[0].cards).toHaveLength(2)
    env.runs.push([{ cards: 2 }])
    await env.flow.scan()
    env.flow.setFrontOnly(true)
    await env.flow.complete()
    expect(env.flow.missingQuestion).toBeNull()
    expect(env.store.folders[0].cards).toHaveLength(4)
  })

  it('a hint dismissed stays dismissed for the next batches, until the dialog closes', async () => {
    const env = setup('flatbed')
    await scanned(env, 1, 1)
    expect(view(env.flow)).toMatchObject({ sideHintShown: true, completeHintShown: true })
    env.flow.dismissHint('side')
    env.flow.dismissHint('complete')
    env.flow.state.keepScanning = true
    await env.flow.complete()
    await scanned(env, 1, 1)
    expect(view(env.flow)).toMatchObject({ sideHintShown: false, completeHintShown: false })
    env.flow.close()
    env.flow.openFor({ image: '', id: 'fixture:0', name: 'Fixture', mode: 'flatbed', status: 'Online' })
    await scanned(env, 1, 1)
    expect(view(env.flow)).toMatchObject({ sideHintShown: true, completeHintShown: true })
  })

  it('with no folder to commit to, keeps the batch and shows nothing', async () => {
    const env = setup('flatbed', { folders: ['Box'] })
    await scanned(env, 1, 1)
    env.store.searchFolders = 'nothing matches'
    await env.flow.complete()
    expect(view(env.flow)).toMatchObject({ open: true, summaryShown: false })
    expect(env.flow.state.results).toHaveLength(1)
    expect(env.store.fileIdx).toBe(1)
  })

  it('closing or a new batch closes the editor of a card that went with the batch', async () => {
    const env = setup('flatbed')
    await scanned(env, 1, 1)
    env.flow.openEditor(0, 'front')
    env.flow.state.keepScanning = true
    await env.flow.complete()
    expect(env.flow.editorOpen).toBe(false)
    env.flow.setSide('front')
    await scanned(env, 1, 1)
    env.flow.openEditor(0, 'front')
    expect(env.flow.editorOpen).toBe(true)
    env.flow.close()
    expect(env.flow.editorOpen).toBe(false)
  })

  it('a feeder commit always closes, keep scanning or not', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }])
    await env.flow.scanFeeder()
    env.flow.state.keepScanning = true
    await env.flow.complete()
    expect(view(env.flow)).toMatchObject({ open: false, keepScanning: false, completeShown: false })
    expect(env.store.folders[0].cards).toHaveLength(1)
  })
})

describe('closing', () => {
  it('asks before discarding uncommitted cards; keeping leaves everything, discarding closes as designed', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 2 }], [{ cards: 2 }])
    await env.flow.scan()
    await env.flow.scanBacks()
    env.flow.requestClose()
    expect(view(env.flow)).toMatchObject({ open: true, confirmingDiscard: true })
    expect(env.flow.uncommitted).toBe(2)
    env.flow.keepBatch()
    expect(view(env.flow)).toMatchObject({ open: true, confirmingDiscard: false, backsScanned: true })
    expect(env.flow.state.results).toHaveLength(2)

    env.flow.requestClose()
    env.flow.close()
    expect(view(env.flow)).toMatchObject({
      open: false,
      scanner: null,
      confirmingDiscard: false,
      results: [],
      frontsScanned: false,
      phase: 'idle',
      currentSide: 'front',
    })
  })

  it('closes at once when nothing is uncommitted, also after every card was removed', async () => {
    const env = setup('flatbed')
    env.flow.requestClose()
    expect(view(env.flow)).toMatchObject({ open: false, confirmingDiscard: false })
    env.flow.openFor({ image: '', id: 'fixture:0', name: 'Fixture', mode: 'flatbed', status: 'Online' })
    env.runs.push([{ cards: 1 }])
    await env.flow.scan()
    env.flow.remove(0)
    env.flow.requestClose()
    expect(view(env.flow)).toMatchObject({ open: false, confirmingDiscard: false })
  })

  it.each(['flatbed', 'autofeed'] as const)(
    '%s: a run closed mid-scan delivers into the results the next opening shows',
    async (mode) => {
      const env = setup(mode)
      env.runs.push(mode === 'flatbed' ? [{ cards: 3 }] : [{ cards: 1 }, { cards: 1 }, { cards: 1 }, { cards: 1 }])
      const run = mode === 'flatbed' ? env.flow.scan() : env.flow.scanFeeder()
      expect(env.flow.processing).toBe(true)
      env.flow.requestClose() // nothing scanned yet: no question
      expect(view(env.flow)).toMatchObject({ open: false, processing: true, feederRunning: false })
      await run
      await settle()
      env.flow.openFor({ image: '', id: 'fixture:0', name: 'Fixture', mode, status: 'Online' })
      expect(view(env.flow)).toMatchObject({ open: true, phase: 'reviewing', hasResult: true })
      expect(env.flow.state.results).toHaveLength(mode === 'flatbed' ? 3 : 2)
      expect(env.flow.state.results.every((p) => p.front?.image)).toBe(true)
      if (mode === 'flatbed') expect(view(env.flow)).toMatchObject({ frontsScanned: true, completeDisabled: true })
      else expect(view(env.flow)).toMatchObject({ completeShown: true })
      // Those cards are uncommitted now: closing asks.
      env.flow.requestClose()
      expect(view(env.flow).confirmingDiscard).toBe(true)
    },
  )
})

describe('feeder failures', () => {
  it('a jam says so and offers to try again; the sheets before it stay, and "Try Again" appends', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }, { cards: 1 }])
    env.jamNext = true
    await env.flow.scanFeeder()
    expect(view(env.flow)).toMatchObject({
      phase: 'failed',
      hasResult: true,
      completeShown: true,
      failure: { kind: 'jam' },
    })
    expect(env.flow.state.failure!.message).toMatch(/jammed/)
    env.runs.push([{ cards: 1 }, { cards: 1 }])
    await env.flow.tryAgain()
    expect(view(env.flow)).toMatchObject({ phase: 'reviewing', failure: null })
    expect(env.flow.state.results).toHaveLength(2)
  })

  it('sheets that went through without one card found are a failure, not an empty success', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 0 }, { cards: 1 }])
    await env.flow.scanFeeder()
    expect(view(env.flow)).toMatchObject({ phase: 'failed', hasResult: false, failure: { kind: 'cut' }, results: [] })
  })

  it('a second run started while one runs keeps the dialog processing until the latest ends; both deliver', async () => {
    const env = setup('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }], [{ cards: 1 }, { cards: 1 }])
    const first = env.flow.scanFeeder()
    env.flow.pause()
    const second = env.flow.scanFeeder()
    expect(env.flow.feederRunning).toBe(true)
    await first
    await second
    expect(view(env.flow)).toMatchObject({ phase: 'reviewing', processing: false })
    expect(env.flow.state.results).toHaveLength(2)
  })
})

describe('crop editor, again', () => {
  it('reopens at the box last saved, so saving unmoved keeps the re-cut', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 1, boxes: [{ left: 100, top: 100, width: 600, height: 840 }] }])
    await env.flow.scan()
    await settle()
    env.flow.openEditor(0, 'front')
    env.flow.editor.changed({ left: 170, top: 180, width: 580, height: 800 }, '')
    expect(await env.flow.saveEditor()).toBe(true)
    env.flow.openEditor(0, 'front')
    expect(env.flow.editor.state.rect).toEqual({ left: 170, top: 180, width: 580, height: 800 })
    expect(await env.flow.saveEditor()).toBe(true)
    expect(env.fake.callsOf('crop_image').map((a) => (a as { x: number; y: number }).x)).toEqual([170, 170])
    // A new scan of the side brings new cards, which start from their found box again.
    env.runs.push([{ cards: 1, boxes: [{ left: 100, top: 100, width: 600, height: 840 }] }])
    await env.flow.rescanFronts()
    env.flow.openEditor(0, 'front')
    expect(env.flow.editor.state.rect).toEqual({ left: 150, top: 150, width: 600, height: 840 })
  })

  it('does not open while the page of its card is being replaced', async () => {
    const env = setup('flatbed')
    env.runs.push([{ cards: 1 }], [{ cards: 1 }])
    await env.flow.scan()
    const rescan = env.flow.rescanFronts()
    env.flow.openEditor(0, 'front')
    expect(env.flow.editorOpen).toBe(false)
    await rescan
    expect(view(env.flow).phase).toBe('reviewing')
  })
})

describe('card finder', () => {
  it.each([
    ['standard', 'get_cards_2'],
    ['precise', 'get_cards_precise'],
  ] as const)('the %s finder cuts the pages with %s', async (finder, command) => {
    const env = setup('flatbed')
    env.fake.onCommand('get_cards_precise', () => [])
    env.store.finder = finder
    env.runs.push([{ cards: 1 }])
    await env.flow.scan()
    const other = command === 'get_cards_2' ? 'get_cards_precise' : 'get_cards_2'
    expect(env.fake.callsOf(command)).toHaveLength(1)
    expect(env.fake.callsOf(other)).toHaveLength(0)
  })
})

describe('pages from files', () => {
  it.each([
    {
      arrangement: 'alternate',
      want: [
        ['a', 'b'],
        ['c', 'd'],
        ['e', null],
      ],
    },
    {
      arrangement: 'halves',
      want: [
        ['a', 'd'],
        ['b', 'e'],
        ['c', null],
      ],
    },
    {
      arrangement: 'fronts',
      want: [
        ['a', null],
        ['b', null],
        ['c', null],
        ['d', null],
        ['e', null],
      ],
    },
  ] as const)('$arrangement: which page is whose back', ({ arrangement, want }) => {
    expect(arrangePages(['a', 'b', 'c', 'd', 'e'], arrangement)).toEqual(want)
  })

  it('imports two pages, cuts both, pairs their cards by place and commits them', async () => {
    const env = setup('flatbed', { fileIdx: 7 })
    const { flow, fake } = env
    const row = (xs: number[]) => xs.map((x) => ({ left: x, top: 10, width: 600, height: 840 }))
    env.pages.set('import_1.jpg', { cards: 3, boxes: row([0, 900, 1800]) })
    // The back page misses the middle card: the others must not shift.
    env.pages.set('import_2.jpg', { cards: 2, boxes: row([0, 1800]) })
    flow.close()
    fake.chooseFiles([
      { name: 'fronts.JPG', contents: 'front page' },
      { name: 'backs.jpeg', contents: 'back page' },
    ])
    const pages = await fake.api.dialog.openPages(SCRATCH)
    expect(pages).toEqual([
      { name: 'import_1.jpg', original: 'fronts.JPG' },
      { name: 'import_2.jpg', original: 'backs.jpeg' },
    ])
    flow.openForPages(pages)
    expect(flow.dialog.scanner).toEqual(FILES_SOURCE)
    expect(flow.isImport && !flow.isFlatbed).toBe(true)
    await flow.arrange('alternate')
    await settle()
    expect(fake.callsOf('get_cards_2')).toMatchObject([
      { path: `${SCRATCH}/import_1.jpg`, filePrefix: 'cut_import_1_' },
      { path: `${SCRATCH}/import_2.jpg`, filePrefix: 'cut_import_2_' },
    ])
    expect(flow.state.results.map((p) => [p.front?.name, p.back?.name])).toEqual([
      ['cut_import_1_0.jpg', 'cut_import_2_0.jpg'],
      ['cut_import_1_1.jpg', undefined],
      ['cut_import_1_2.jpg', 'cut_import_2_1.jpg'],
    ])
    expect(flow.state.results[0].front?.image).toMatch(/^data:image/)
    expect(view(flow)).toMatchObject({ phase: 'reviewing', completeShown: true })
    await flow.complete()
    expect(flow.missingQuestion).toEqual(['1 card has no back — commit it as a front only?'])
    await flow.confirmMissing()
    expect(env.store.folders[0].cards.map((c) => [c.front?.name, c.back?.name])).toEqual([
      ['KRT-00000007-front.jpg', 'KRT-00000007-back.jpg'],
      ['KRT-00000008-front.jpg', undefined],
      ['KRT-00000009-front.jpg', 'KRT-00000009-back.jpg'],
    ])
    expect(fake.text(`${ROOT}/Box/KRT-00000009-back.jpg`)).toBe(fake.text(`${SCRATCH}/cut_import_2_1.jpg`))
    expect(view(flow).open).toBe(false)
  })

  it('a chooser answer that is no page fails the import and leaves no copy; a cancel changes nothing', async () => {
    const env = setup('flatbed')
    env.fake.chooseFiles([
      { name: 'a.png', contents: 'x' },
      { name: 'notes.txt', contents: 'y' },
    ])
    await expect(env.fake.api.dialog.openPages(SCRATCH)).rejects.toMatch(/notes.txt is not a JPEG, PNG or TIFF/)
    expect(env.fake.pathsUnder(SCRATCH).filter((p) => p.includes('import_'))).toEqual([])
    env.fake.chooseFiles(null)
    expect(await env.fake.api.dialog.openPages(SCRATCH)).toEqual([])
    await expect(env.fake.api.dialog.openPages(`${ROOT}/Box`)).rejects.toMatch(/not the scratch folder/)
  })
})
