// Scanned pages for the tests and benchmarks of the scan dialog, drawn by the window itself, and the environment that
// lets the application's scanner tools find the fixture SANE backend that serves them.
import { dirname, join } from 'node:path'
import { appBinary } from './harness.js'

// Trading cards are 63 x 88 mm. Each card gets a coloured face, a dark rim, an art window and a caption in
// its lower left, so that a half turn of a card image is plain to see.
export function cardSpecs(dpi, side) {
  const w = Math.round((63 / 25.4) * dpi)
  const h = Math.round((88 / 25.4) * dpi)
  const s = dpi / 300
  const colours =
    side === 'front' ? ['#c0392b', '#2471a3', '#1e8449', '#b9770e'] : ['#5b2c6f', '#1b4f72', '#0e6251', '#7b241c']
  const centres = [
    [640, 900],
    [1900, 920],
    [650, 2400],
    [1910, 2390],
  ]
  const angles = [2.5, -1.5, -3, 1]
  return centres.map(([x, y], i) => ({
    cx: x * s,
    cy: y * s,
    w,
    h,
    angle: angles[i],
    colour: colours[i],
    label: `${side === 'front' ? 'FRONT' : 'BACK'} ${i + 1}`,
  }))
}

/** Draws a scanned page in the window's own canvas and answers its JPEG bytes. */
export async function drawPage(app, page) {
  const b64 = await app.browser.executeAsync((page, done) => {
    const canvas = document.createElement('canvas')
    canvas.width = page.w
    canvas.height = page.h
    const g = canvas.getContext('2d')
    g.fillStyle = page.bg
    g.fillRect(0, 0, page.w, page.h)
    // Dust and sensor specks, as on a real glass.
    let seed = 7
    const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647
    g.fillStyle = 'rgba(120,120,120,0.5)'
    for (let i = 0; i < (page.w * page.h) / 20000; i++) g.fillRect(rand() * page.w, rand() * page.h, 2, 2)
    for (const c of page.cards) {
      g.save()
      g.translate(c.cx, c.cy)
      g.rotate((c.angle * Math.PI) / 180)
      const [w, h] = [c.w, c.h]
      g.fillStyle = c.colour
      g.fillRect(-w / 2, -h / 2, w, h)
      g.lineWidth = w * 0.03
      g.strokeStyle = '#1a1a1a'
      g.strokeRect(-w / 2 + g.lineWidth / 2, -h / 2 + g.lineWidth / 2, w - g.lineWidth, h - g.lineWidth)
      g.fillStyle = '#f4ecd8'
      g.fillRect(-w * 0.4, -h * 0.42, w * 0.8, h * 0.5)
      g.fillStyle = c.colour
      g.beginPath()
      g.arc(-w * 0.15, -h * 0.25, w * 0.18, 0, Math.PI * 2)
      g.fill()
      g.fillStyle = '#ffffff'
      g.font = `bold ${Math.round(h * 0.08)}px sans-serif`
      g.fillText(c.label, -w * 0.4, h * 0.3)
      g.fillRect(-w * 0.4, h * 0.36, w * 0.35, h * 0.03)
      g.restore()
    }
    const url = canvas.toDataURL('image/jpeg', 0.9)
    done(url.slice(url.indexOf(',') + 1))
  }, page)
  return Buffer.from(b64, 'base64')
}

export function flatbedPage(dpi, side) {
  const s = dpi / 300
  return { w: Math.round(2550 * s), h: Math.round(3300 * s), bg: '#fdfdfd', cards: cardSpecs(dpi, side) }
}

export function feederPage(n) {
  const [card] = cardSpecs(300, n % 2 === 1 ? 'front' : 'back')
  return {
    w: 900,
    h: 1200,
    bg: '#fcfcfc',
    cards: [{ ...card, cx: 450, cy: 600, angle: n % 3 === 0 ? -1.5 : 1.2, label: `SHEET ${n}` }],
  }
}

/** Environment for the app so that SANE reads only `saneDir`'s configuration and finds the fixture backend. */
export function fixtureBackendEnv(saneDir) {
  const backendDir = join(dirname(appBinary), '..', 'lib', 'sane')
  return {
    SANE_CONFIG_DIR: saneDir,
    LD_LIBRARY_PATH: [backendDir, process.env.LD_LIBRARY_PATH].filter(Boolean).join(':'),
  }
}
