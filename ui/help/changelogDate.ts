// Changelog dates: the full English month name, the day without a leading zero, a comma and the year.
import dayjs from 'dayjs'

export function changelogDate(value: string | null | undefined): string {
  if (!value) return ''
  // A plain calendar date is that day wherever the computer is; dayjs reads it as local time.
  const date = dayjs(value)
  return date.isValid() ? date.format('MMMM D, YYYY') : ''
}
