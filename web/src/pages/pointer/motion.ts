// How the arrow moves between two spots: a glide along a raised quadratic curve whose length
// sets its duration.

export interface Point {
  x: number;
  y: number;
}

/** Seconds: the distance at 900 px a second, held between 0.42 and 1. */
export function glideSeconds(from: Point, to: Point): number {
  const d = Math.hypot(to.x - from.x, to.y - from.y);
  return Math.min(1, Math.max(0.42, d / 900));
}

/** The curve's control point: the midpoint raised by the smaller of 80 px and 0.18 × distance. */
export function glideControl(from: Point, to: Point): Point {
  const d = Math.hypot(to.x - from.x, to.y - from.y);
  return { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 - Math.min(80, 0.18 * d) };
}

/** The 13 points at t = i / 12 on the curve, from `from` to `to`. */
export function glidePoints(from: Point, to: Point): Point[] {
  const c = glideControl(from, to);
  return Array.from({ length: 13 }, (_, i) => {
    const t = i / 12;
    const a = (1 - t) * (1 - t);
    const b = 2 * (1 - t) * t;
    const e = t * t;
    return { x: a * from.x + b * c.x + e * to.x, y: a * from.y + b * c.y + e * to.y };
  });
}

/** A spot from the core's "pointer" payload; null (or anything without numbers) hides. */
export function readSpot(payload: unknown): (Point & { label: string }) | null {
  if (!payload || typeof payload !== 'object') return null;
  const { x, y, label } = payload as Record<string, unknown>;
  if (typeof x !== 'number' || typeof y !== 'number' || !isFinite(x) || !isFinite(y)) return null;
  return { x, y, label: typeof label === 'string' ? label.trim() : '' };
}
