// The on-page review over the in-memory host: a scripted card_outline that knows each card file's box and a
// scripted cut_card that writes a new file and notes its box, as the core does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import type { CardCorners } from '../host/protocol'
import { cornersOf, outlineOf, outlineOfRecord, type Outline } from './outline'
import { SCRATCH, settle, setupScanEnv, type Env } from './scanTestEnv'

afterEach(() => {
  setHost(null)
  vi.restoreAllMocks()
})

// The finder's cards lie tilted on the glass: each record's box turned by -3°.
const TILT = -3
const BOXES = [0, 1, 2].map((i) => ({ left: 100 + 900 * i, top: 100, width: 744, height: 1039 }))

let env: Env
let boxes: Map<string, CardCorners>

async function scanBoth(): Promise<void> {
  env.runs.push([{ cards: 3, boxes: BOXES }], [{ cards: 3, boxes: BOXES }])
  await env.flow.scan()
  await env.flow.scanBacks()
  await settle()
  for (const side of ['front', 'back']) {
    BOXES.forEach((box, i) => {
      boxes.set(`${SCRATCH}/${side}${i}.jpg`, cornersOf({ ...outlineOfRecord(box), angle: TILT }))
    })
  }
}

function names() {
  return env.flow.state.results.map((p) => [p.front?.name, p.back?.name])
}

async function openReview(side: 'front' | 'back' = 'front') {
  expect(env.flow.openPageReview(side)).toBe(true)
  await settle()
  return env.flow.review
}

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  env = setupScanEnv('flatbed')
  env.store.settings.addBlackBorder = false
  boxes = new Map()
  env.fake.onCommand('card_outline', (a) => {
    const corners = boxes.get(a.path)
    return corners ? { corners, page: [2550, 3300] } : null
  })
  env.fake.onCommand('cut_card', (a) => {
    env.fake.addFile(a.outPath, `cut from ${a.path} at ${JSON.stringify(a.corners)}`)
    boxes.set(a.outPath, a.corners)
  })
  await scanBoth()
})

describe('on-page review', () => {
  it('starts from each card’s own turned box, numbered as its pair in the results', async () => {
    const review = await openReview()
    expect(review.shown.map((item) => [item.record?.name, item.number])).toEqual([
      ['front0.jpg', 1],
      ['front1.jpg', 2],
      ['front2.jpg', 3],
    ])
    for (const item of review.shown) expect(item.outline.angle).toBeCloseTo(TILT, 6)
    expect(review.state.selected).toBe(review.shown[0].key)
    // The page's size comes with the outlines, so they can be drawn before the page's pixels arrive.
    expect(review.state.page).toEqual({ width: 2550, height: 3300 })
  })

  it('saving with no change cuts nothing: every card file stays byte for byte', async () => {
    const before = BOXES.map((_, i) => env.fake.text(`${SCRATCH}/front${i}.jpg`))
    const results = names()
    const review = await openReview()
    // Moved and moved back is no change either.
    review.move(10, 0)
    review.move(-10, 0)
    expect(await env.flow.savePageReview()).toBe(true)
    expect(env.fake.callsOf('cut_card')).toEqual([])
    expect(BOXES.map((_, i) => env.fake.text(`${SCRATCH}/front${i}.jpg`))).toEqual(before)
    expect(names()).toEqual(results)
    expect(env.flow.reviewOpen).toBe(false)
    expect(env.flow.state.phase).toBe('reviewing')
  })

  it('a turned outline cuts that card again from its page, and the pairs stay as they were', async () => {
    const results = names()
    const review = await openReview()
    review.selectNext(1) // the second card
    for (let i = 0; i < 30; i++) review.turn(0.1)
    review.turn(-1)
    const turned: Outline = { ...review.selectedItem!.outline }
    expect(turned.angle).toBe(-1)
    expect(await env.flow.savePageReview()).toBe(true)
    expect(env.fake.callsOf('cut_card')).toEqual([
      {
        path: `${SCRATCH}/scan_1.jpg`,
        corners: cornersOf(turned),
        border: 0,
        margin: 20,
        outPath: `${SCRATCH}/front1.jpg`,
      },
    ])
    await settle()
    expect(names()).toEqual(results)
    const pair = env.flow.state.results[1]
    expect(pair.front?.image).toBe(`data:image/jpeg;base64,${btoa(env.fake.text(`${SCRATCH}/front1.jpg`) ?? '')}`)
    // The record now tells where the card was cut.
    expect(pair.front).toMatchObject({ left: BOXES[1].left, top: BOXES[1].top, width: 744, height: 1039 })

    // Opened again, it starts where it was cut; Reset brings the finder's outline back.
    const again = await openReview()
    again.selectNext(1)
    expect(again.selectedItem!.outline.angle).toBeCloseTo(-1, 6)
    again.reset()
    expect(again.selectedItem!.outline.angle).toBeCloseTo(TILT, 6)
    expect(await env.flow.savePageReview()).toBe(true)
    expect(outlineOf(boxes.get(`${SCRATCH}/front1.jpg`)!).angle).toBeCloseTo(TILT, 6)
  })

  it('a removed card leaves the results; the other pairs keep both sides', async () => {
    const review = await openReview()
    review.selectNext(1)
    review.selectNext(1)
    review.remove()
    expect(await env.flow.savePageReview()).toBe(true)
    expect(env.fake.callsOf('cut_card')).toEqual([])
    expect(env.flow.state.sides.front.cards.map((c) => c.name)).toEqual(['front0.jpg', 'front1.jpg'])
    const fronts = env.flow.state.results.map((p) => p.front?.name)
    expect(fronts).not.toContain('front2.jpg')
    // Paired by place: the back that lay under it stays, shown without its front.
    expect(names()).toEqual([
      ['front0.jpg', 'back0.jpg'],
      ['front1.jpg', 'back1.jpg'],
      [undefined, 'back2.jpg'],
    ])
  })

  it('a back drawn where a front lay joins that front’s pair', async () => {
    const backs = await openReview('back')
    backs.selectNext(-1) // the last card
    expect(backs.selectedItem?.record?.name).toBe('back2.jpg')
    backs.remove()
    expect(await env.flow.savePageReview()).toBe(true)
    expect(names()[2]).toEqual(['front2.jpg', undefined])

    const again = await openReview('back')
    again.add({ ...outlineOfRecord(BOXES[2]), cx: outlineOfRecord(BOXES[2]).cx + 12 })
    expect(await env.flow.savePageReview()).toBe(true)
    expect(names()).toEqual([
      ['front0.jpg', 'back0.jpg'],
      ['front1.jpg', 'back1.jpg'],
      ['front2.jpg', 'back-added1.jpg'],
    ])
  })

  it('a drawn card is cut under a name of its own and joins the results', async () => {
    env.fake.addFile(`${SCRATCH}/front-added1.jpg`, 'from an earlier batch')
    const review = await openReview()
    const drawn: Outline = { cx: 1500, cy: 2300, width: 740, height: 1030, angle: 0 }
    review.add(drawn)
    review.turn(0.5)
    expect(await env.flow.savePageReview()).toBe(true)
    const cut = env.fake.callsOf('cut_card') as { outPath: string; corners: CardCorners }[]
    expect(cut.map((c) => c.outPath)).toEqual([`${SCRATCH}/front-added2.jpg`])
    expect(cut[0].corners).toEqual(cornersOf({ ...drawn, angle: 0.5 }))
    expect(env.fake.text(`${SCRATCH}/front-added1.jpg`)).toBe('from an earlier batch')
    await settle()
    const added = env.flow.state.results.find((p) => p.front?.name === 'front-added2.jpg')
    expect(added?.front?.image).toMatch(/^data:image\/jpeg;base64,/)
    expect(env.flow.state.results.filter((p) => p.front)).toHaveLength(4)
  })

  it('a cut that fails keeps the review open with the reason and the card as it was', async () => {
    env.fake.onCommand('cut_card', () => {
      throw 'save error cannot write'
    })
    const before = env.fake.text(`${SCRATCH}/front0.jpg`)
    const review = await openReview()
    review.turn(1)
    expect(await env.flow.savePageReview()).toBe(false)
    expect(env.flow.reviewOpen).toBe(true)
    expect(review.state.error).toContain('save error cannot write')
    expect(env.fake.text(`${SCRATCH}/front0.jpg`)).toBe(before)
    // Cancel leaves everything as it was.
    env.flow.closePageReview()
    expect(env.flow.state.phase).toBe('reviewing')
  })

  it('a card whose box the core does not know starts from its record, upright', async () => {
    boxes.clear()
    const review = await openReview('back')
    expect(review.shown[0].outline).toEqual(outlineOfRecord(BOXES[0]))
    expect(review.state.page).toBeNull()
    expect(review.shown.map((i) => i.number)).toEqual([1, 2, 3])
  })
})
