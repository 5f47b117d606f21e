// The one way the pages show a time of day: "9:05 AM", the hour without a leading zero.

/** Minutes after midnight as the pages show a time of day. */
export function clockOfMinutes(total: number): string {
  const hours = Math.floor(total / 60);
  const minutes = String(total % 60).padStart(2, '0');
  return `${hours % 12 === 0 ? 12 : hours % 12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
}

/** The local time of day of an instant. */
export function clockLabel(at: number): string {
  const date = new Date(at);
  return clockOfMinutes(date.getHours() * 60 + date.getMinutes());
}
