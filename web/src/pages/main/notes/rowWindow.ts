// Which rows of a long list of equal rows are drawn: the ones in sight and a few on each side.

export interface RowWindow {
  first: number; // the first row drawn
  end: number; // one past the last row drawn
}

/** The rows that meet the scrolled view, widened by `overscan` rows on each side. */
export function rowWindow(
  count: number,
  rowHeight: number,
  scrollTop: number,
  viewHeight: number,
  overscan: number,
): RowWindow {
  if (count <= 0 || !(rowHeight > 0)) return { first: 0, end: Math.max(0, count) };
  const top = Math.max(0, scrollTop);
  const first = Math.max(0, Math.min(count, Math.floor(top / rowHeight)) - overscan);
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + overscan);
  return { first, end: Math.max(first, end) };
}

/** The scroll position that brings row `index` just into sight, or null when it already is. */
export function scrollToShow(index: number, rowHeight: number, scrollTop: number, viewHeight: number): number | null {
  if (index < 0 || !(rowHeight > 0)) return null;
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return Math.max(0, bottom - viewHeight);
  return null;
}
