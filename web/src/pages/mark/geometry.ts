// The marking page's arithmetic: the stroke, its box, the ring a tap becomes, where the
// question box and the text card go, and the path of the ink.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Moves of less than this many pixels add no point. */
export const MIN_STEP = 2;
export const BOX_PADDING = 6;
export const INK_WIDTH = 11;
export const INK_COLOUR = 'rgba(108, 178, 255, 0.58)';
export const QUESTION_BOX: Size = { width: 430, height: 86 };
export const TEXT_CARD: Size = { width: 470, height: 260 };
const EDGE = 8;
const GAP = 12;

/** Adds the point unless it lies less than 2 pixels from the last one; true when added. */
export function addPoint(stroke: Point[], point: Point): boolean {
  const last = stroke[stroke.length - 1];
  if (last && Math.hypot(point.x - last.x, point.y - last.y) < MIN_STEP) return false;
  stroke.push(point);
  return true;
}

/** The bounding box of the points, widened by 6 pixels on every side. */
export function strokeBox(stroke: readonly Point[]): Box {
  const xs = stroke.map((p) => p.x);
  const ys = stroke.map((p) => p.y);
  const left = Math.min(...xs) - BOX_PADDING;
  const top = Math.min(...ys) - BOX_PADDING;
  return {
    left,
    top,
    width: Math.max(...xs) + BOX_PADDING - left,
    height: Math.max(...ys) + BOX_PADDING - top,
  };
}

/** A tap or a tiny scribble: the box, less its padding, is under 14 pixels both ways. */
export function isTap(box: Box): boolean {
  return box.width - 2 * BOX_PADDING < 14 && box.height - 2 * BOX_PADDING < 14;
}

/** The ring a tap becomes: 37 points from −0.6 rad over 2.15π, radii 64 across and 46 down. */
export function tapRing(box: Box): Point[] {
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const ring: Point[] = [];
  for (let i = 0; i < 37; i++) {
    const angle = -0.6 + (i * 2.15 * Math.PI) / 36;
    ring.push({ x: cx + 64 * Math.cos(angle), y: cy + 46 * Math.sin(angle) });
  }
  return ring;
}

/** The stroke as it is sent: a tap is replaced by its ring. */
export function finishStroke(stroke: readonly Point[]): Point[] {
  return isTap(strokeBox(stroke)) ? tapRing(strokeBox(stroke)) : [...stroke];
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/**
 * Where a box of `size` goes: under the mark (centred on it, 8 pixels inside the window), above
 * it when there is no room below, centred beside it when there is none above either; without a
 * mark, centred with its top at 36 % of the height.
 */
export function placeBeside(mark: Box | null, size: Size, view: Size): Point {
  if (!mark) return { x: (view.width - size.width) / 2, y: view.height * 0.36 };
  const x = clamp(
    mark.left + mark.width / 2 - size.width / 2,
    EDGE,
    view.width - EDGE - size.width,
  );
  let y = mark.top + mark.height + GAP;
  if (y + size.height > view.height - EDGE) {
    y = mark.top - GAP - size.height;
    if (y < EDGE)
      y = clamp(mark.top + mark.height / 2 - size.height / 2, EDGE, view.height - EDGE - size.height);
  }
  return { x, y };
}

/** Draws the ink: quadratic curves through the midpoints; a single point is a dot. */
export function traceInk(ctx: CanvasRenderingContext2D, stroke: readonly Point[]): void {
  if (!stroke.length) return;
  ctx.strokeStyle = INK_COLOUR;
  ctx.fillStyle = INK_COLOUR;
  ctx.lineWidth = INK_WIDTH;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  if (stroke.length === 1) {
    ctx.arc(stroke[0].x, stroke[0].y, INK_WIDTH / 2, 0, 2 * Math.PI);
    ctx.fill();
    return;
  }
  ctx.moveTo(stroke[0].x, stroke[0].y);
  for (let i = 1; i < stroke.length - 1; i++) {
    const next = stroke[i + 1];
    ctx.quadraticCurveTo(
      stroke[i].x,
      stroke[i].y,
      (stroke[i].x + next.x) / 2,
      (stroke[i].y + next.y) / 2,
    );
  }
  const last = stroke[stroke.length - 1];
  ctx.lineTo(last.x, last.y);
  ctx.stroke();
}

export interface TextResult {
  text: string;
  lines: number;
  app: string | null;
  problem: string | null;
  selected: boolean;
  code: boolean;
}

/** The text card's context line: the app, the line count, and whether it was the selection. */
export function textContextLine(result: TextResult): string {
  const parts: string[] = [];
  if (result.app) parts.push(result.app);
  if (result.lines > 0) parts.push(result.lines === 1 ? '1 line' : `${result.lines} lines`);
  if (result.selected) parts.push('the selected text');
  return parts.join(' · ');
}

/** A key that types a character: one character, no Ctrl or Meta. */
export function isPrintableKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey;
}

export type AskMode = 'auto' | 'visual' | 'text';
export const MODES: readonly AskMode[] = ['auto', 'visual', 'text'];

export function asMode(value: unknown): AskMode | null {
  return MODES.includes(value as AskMode) ? (value as AskMode) : null;
}
