// The core's "pointer" payload. The core glides the window itself, so the page only learns how
// long a glide lasts, to pulse the ring when it ends.

export interface Point {
  x: number;
  y: number;
}

export interface Spot extends Point {
  label: string;
  /** Seconds until the arrow stands at the spot; none when it pops in. */
  glide: number | null;
  /** The label stands to the left of the tip, or above it, to keep off the card. */
  left: boolean;
  above: boolean;
}

/** A spot from the core's "pointer" payload; null (or anything without numbers) hides. */
export function readSpot(payload: unknown): Spot | null {
  if (!payload || typeof payload !== 'object') return null;
  const { x, y, label, glide, left, above } = payload as Record<string, unknown>;
  if (typeof x !== 'number' || typeof y !== 'number' || !isFinite(x) || !isFinite(y)) return null;
  return {
    x,
    y,
    label: typeof label === 'string' ? label.trim() : '',
    glide: typeof glide === 'number' && isFinite(glide) && glide >= 0 ? glide : null,
    left: left === true,
    above: above === true,
  };
}
