// Pure helpers of the 3D engine: what a scene script names and how values blend.
import * as THREE from 'three';

const MODEL_CALL = /tw\.model\(\s*(['"`])([^'"`\n]{1,200})\1/g;
const MODEL_ID = /^[a-z0-9_-]{1,60}$/;

// The ready-made models a scene script names in tw.model('<id>') calls, in order, each once.
export function modelIdsIn(code: string): string[] {
  const ids: string[] = [];
  for (const match of code.matchAll(MODEL_CALL)) {
    const id = match[2].trim().toLowerCase();
    if (MODEL_ID.test(id) && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

type Blendable = number | number[] | THREE.Vector3 | THREE.Color;

// a + (b - a) * t for numbers, arrays of numbers, vectors and colours.
export function lerp<T extends Blendable>(a: T, b: T, t: number): T {
  if (typeof a === 'number' && typeof b === 'number') return (a + (b - a) * t) as T;
  if (Array.isArray(a) && Array.isArray(b)) return a.map((v, i) => v + ((b[i] ?? v) - v) * t) as T;
  if (a instanceof THREE.Vector3 && b instanceof THREE.Vector3) return a.clone().lerp(b, t) as T;
  if (a instanceof THREE.Color && b instanceof THREE.Color) return a.clone().lerp(b, t) as T;
  throw new TypeError('tw.lerp blends numbers, arrays of numbers, vectors or colours');
}

export type View = 'front' | 'side' | 'top' | 'iso';

// The direction the camera looks from, towards the target.
export function viewDirection(view: View): THREE.Vector3 {
  switch (view) {
    case 'front':
      return new THREE.Vector3(0, 0.12, 1).normalize();
    case 'side':
      return new THREE.Vector3(1, 0.12, 0).normalize();
    case 'top':
      return new THREE.Vector3(0, 1, 0.02).normalize();
    case 'iso':
      return new THREE.Vector3(1, 0.8, 1).normalize();
  }
}

export function isView(value: unknown): value is View {
  return value === 'front' || value === 'side' || value === 'top' || value === 'iso';
}

// Smooth start and end.
export function ease(t: number): number {
  const c = Math.min(1, Math.max(0, t));
  return c * c * (3 - 2 * c);
}

// The text of a thrown value, with the script's own line when the engine knows it.
export function errorText(error: unknown, lineOffset: number): string {
  const e = error as { message?: unknown; line?: unknown } | null;
  const message = e && e.message !== undefined ? String(e.message) : String(error);
  const line = e && typeof e.line === 'number' ? e.line - lineOffset : NaN;
  return Number.isFinite(line) && line > 0 ? `${message} (line ${line})` : message;
}
