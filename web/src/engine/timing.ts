// How long a step stays before the card turns to the next one.

/** T: 1500 ms plus 48 ms a character of the step's say, kept between 2300 and 7500 ms. */
export function holdMs(say: string): number {
  return Math.max(2300, Math.min(7500, 1500 + 48 * say.length));
}

/**
 * When the shown step may give way: T after it was shown, and min(T, 2600) after its drawing
 * finished. Times are in ms on one clock.
 */
export function advanceAt(shownAt: number, drawnAt: number, say: string): number {
  const t = holdMs(say);
  return Math.max(shownAt + t, drawnAt + Math.min(t, 2600));
}

/** The film length of a step in export: the hold, the busy sheet plus its wait, or the drawing plus 900 ms. */
export function filmMs(say: string, busy: number, drawn: number): number {
  const h = holdMs(say);
  return Math.round(Math.max(h, Math.max(0, busy) + Math.min(h, 2600), drawn + 900));
}
