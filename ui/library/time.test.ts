import { describe, expect, it } from 'vitest'
import dayjs from 'dayjs'
import { formatTime, sizeText, timeAgo, timeAgoOfText } from './time'

const NOW = new Date(2024, 5, 15, 12, 0, 0).getTime()
const s = 1000
const min = 60 * s
const h = 60 * min
const day = 24 * h
const monthsAgo = (n: number) => dayjs(NOW).subtract(n, 'month').valueOf()

describe('time texts', () => {
  it('writes local time, 24-hour and zero-padded', () => {
    // 03:04:05 UTC is 08:34:05 in the test zone (+05:30).
    expect(formatTime(Date.UTC(2024, 0, 2, 3, 4, 5))).toBe('2024-01-02 08:34:05')
    expect(formatTime(Date.UTC(2024, 11, 31, 18, 29, 59))).toBe('2024-12-31 23:59:59')
  })

  it('writes each moment with its own second, also one after another', () => {
    const base = Date.UTC(2024, 0, 2, 3, 4, 5)
    expect([base, base + 999, base + 1000, new Date(base + 999), base - 1].map(formatTime)).toEqual([
      '2024-01-02 08:34:05',
      '2024-01-02 08:34:05',
      '2024-01-02 08:34:06',
      '2024-01-02 08:34:05',
      '2024-01-02 08:34:04',
    ])
  })

  it.each([
    [44 * s, 'a few seconds ago'],
    [45 * s, 'a minute ago'],
    [89 * s, 'a minute ago'],
    [90 * s, '2 minutes ago'],
    [44 * min, '44 minutes ago'],
    [45 * min, 'an hour ago'],
    [89 * min, 'an hour ago'],
    [90 * min, '2 hours ago'],
    [21 * h, '21 hours ago'],
    [22 * h, 'a day ago'],
    [35 * h, 'a day ago'],
    [36 * h, '2 days ago'],
    [25 * day, '25 days ago'],
    [26 * day, 'a month ago'],
    [45 * day, 'a month ago'],
    [-3 * day, 'in 3 days'],
  ])('an age of %i ms reads "%s"', (age, text) => {
    expect(timeAgo(NOW - age, NOW)).toBe(text)
  })

  it.each([
    [2, '2 months ago'],
    [10, '10 months ago'],
    [11, 'a year ago'],
    [17, 'a year ago'],
    [18, '2 years ago'],
    [60, '5 years ago'],
  ])('%i calendar months ago reads "%s"', (months, text) => {
    expect(timeAgo(monthsAgo(months), NOW)).toBe(text)
  })

  it('reads the age of a stored local time text', () => {
    expect(timeAgoOfText(formatTime(NOW - 3 * day), NOW)).toBe('3 days ago')
  })

  it.each([
    [0, '0.0'],
    [512, '0.5'],
    [1024, '1.0'],
    [1075, '1.0'],
    [1536, '1.5'],
    [5 * 1024 * 1024, '5120.0'],
  ])('%i bytes are "%s" KB', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text)
  })
})
