import { describe, expect, it } from 'vitest';
import { glideControl, glidePoints, glideSeconds, readSpot } from './motion';

describe('the glide between two spots', () => {
  it.each([
    { name: 'far spots glide at most 1 s', dx: 1800, seconds: 1 },
    { name: 'near spots glide at least 0.42 s', dx: 100, seconds: 0.42 },
    { name: 'in between the distance sets it', dx: 630, seconds: 0.7 },
  ])('$name', ({ dx, seconds }) => {
    expect(glideSeconds({ x: 0, y: 0 }, { x: dx, y: 0 })).toBeCloseTo(seconds, 6);
  });

  it.each([
    { name: 'a long glide rises 80 px', dx: 1000, rise: 80 },
    { name: 'a short glide rises 0.18 of its length', dx: 100, rise: 18 },
  ])('$name', ({ dx, rise }) => {
    expect(glideControl({ x: 0, y: 500 }, { x: dx, y: 500 })).toEqual({ x: dx / 2, y: 500 - rise });
  });

  it('runs 13 points from the last spot to the new one, highest in the middle', () => {
    const points = glidePoints({ x: 10, y: 300 }, { x: 410, y: 300 });
    expect(points).toHaveLength(13);
    expect(points[0]).toEqual({ x: 10, y: 300 });
    expect(points[12]).toEqual({ x: 410, y: 300 });
    // Half way along a quadratic curve lies half way to its control point's rise (72 / 2).
    expect(points[6].x).toBeCloseTo(210, 6);
    expect(points[6].y).toBeCloseTo(264, 6);
  });
});

describe('the core payload', () => {
  it.each([
    { name: 'null hides', payload: null, spot: null },
    { name: 'a spot keeps its trimmed label', payload: { x: 5, y: 6, label: '  fan ' }, spot: { x: 5, y: 6, label: 'fan' } },
    { name: 'a missing label is empty', payload: { x: 5, y: 6 }, spot: { x: 5, y: 6, label: '' } },
    { name: 'a null coordinate hides', payload: { x: null, y: 6, label: 'a' }, spot: null },
  ])('$name', ({ payload, spot }) => {
    expect(readSpot(payload)).toEqual(spot);
  });
});
