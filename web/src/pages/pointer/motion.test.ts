import { describe, expect, it } from 'vitest';
import { readSpot } from './motion';

describe('the core payload', () => {
  it.each([
    { name: 'null hides', payload: null, spot: null },
    { name: 'a spot keeps its trimmed label', payload: { x: 5, y: 6, label: '  fan ' }, spot: { x: 5, y: 6, label: 'fan', glide: null, left: false, above: false } },
    { name: 'a missing label is empty', payload: { x: 5, y: 6 }, spot: { x: 5, y: 6, label: '', glide: null, left: false, above: false } },
    { name: 'a glide gives the ring its delay', payload: { x: 5, y: 6, label: 'a', glide: 0.5, left: false, above: false }, spot: { x: 5, y: 6, label: 'a', glide: 0.5, left: false, above: false } },
    { name: 'a glide that is no time pops in', payload: { x: 5, y: 6, label: 'a', glide: null, left: false, above: false }, spot: { x: 5, y: 6, label: 'a', glide: null, left: false, above: false } },
    { name: 'the label flips away from the card', payload: { x: 5, y: 6, label: 'a', left: true, above: true }, spot: { x: 5, y: 6, label: 'a', glide: null, left: true, above: true } },
    { name: 'only true flips', payload: { x: 5, y: 6, label: 'a', left: 1, above: 'yes' }, spot: { x: 5, y: 6, label: 'a', glide: null, left: false, above: false } },
    { name: 'a null coordinate hides', payload: { x: null, y: 6, label: 'a' }, spot: null },
  ])('$name', ({ payload, spot }) => {
    expect(readSpot(payload)).toEqual(spot);
  });
});
