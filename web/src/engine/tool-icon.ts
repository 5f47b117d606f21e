/** A tool-row icon: one stroked path on a 19 × 19 grid. */
export function toolIcon(d: string): string {
  return `<svg viewBox="0 0 19 19" aria-hidden="true"><path d="${d}"/></svg>`;
}
