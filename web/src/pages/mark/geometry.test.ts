import { describe, expect, it } from 'vitest';
import {
  addPoint,
  finishStroke,
  isPrintableKey,
  placeBeside,
  QUESTION_BOX,
  strokeBox,
  textContextLine,
  type Point,
} from './geometry';

const VIEW = { width: 1920, height: 1080 };

describe('stroke', () => {
  it('adds no point for a move of less than 2 pixels', () => {
    const stroke: Point[] = [{ x: 10, y: 10 }];
    expect(addPoint(stroke, { x: 11, y: 11 })).toBe(false);
    expect(addPoint(stroke, { x: 12, y: 10 })).toBe(true);
    expect(stroke).toHaveLength(2);
  });

  it.each([
    ['a click', [{ x: 500, y: 400 }]],
    ['a tiny scribble', [{ x: 500, y: 400 }, { x: 510, y: 405 }]],
  ])('turns %s into a ring 128 × 92 around its centre', (_name, points) => {
    const centre = strokeBox(points);
    const ring = finishStroke(points);
    expect(ring).toHaveLength(37);
    const box = strokeBox(ring);
    expect(box.width - 12).toBeCloseTo(128, 0);
    expect(box.height - 12).toBeCloseTo(92, 0);
    expect(box.left + box.width / 2).toBeCloseTo(centre.left + centre.width / 2, 0);
  });

  it('keeps a real stroke as drawn', () => {
    const points = [{ x: 100, y: 100 }, { x: 130, y: 100 }, { x: 130, y: 120 }];
    expect(finishStroke(points)).toEqual(points);
  });
});

describe('question box', () => {
  const mark = { left: 800, top: 400, width: 200, height: 100 };

  it.each([
    ['below the mark, centred on it', mark, { x: 685, y: 512 }],
    ['above a mark near the bottom', { ...mark, top: 980 }, { x: 685, y: 882 }],
    ['inside the left edge', { ...mark, left: 0, width: 40 }, { x: 8, y: 512 }],
    [
      'centred beside a mark filling the height',
      { left: 800, top: 20, width: 200, height: 1040 },
      { x: 685, y: 497 },
    ],
    ['centred at 36 % without a mark', null, { x: 745, y: 388.8 }],
  ])('goes %s', (_name, box, expected) => {
    const at = placeBeside(box, QUESTION_BOX, VIEW);
    expect(at.x).toBeCloseTo(expected.x);
    expect(at.y).toBeCloseTo(expected.y);
  });
});

describe('text card', () => {
  it.each([
    [{ app: 'Firefox', lines: 1, selected: false }, 'Firefox · 1 line'],
    [{ app: null, lines: 4, selected: true }, '4 lines · the selected text'],
    [{ app: null, lines: 0, selected: false }, ''],
  ])('context line %#', (parts, line) => {
    expect(textContextLine({ text: 'x', problem: null, code: false, ...parts })).toBe(line);
  });
});

it('treats one typed character without Ctrl or Meta as printable', () => {
  expect(isPrintableKey({ key: 'w', ctrlKey: false, metaKey: false })).toBe(true);
  expect(isPrintableKey({ key: 'é', ctrlKey: false, metaKey: false })).toBe(true);
  expect(isPrintableKey({ key: 'w', ctrlKey: true, metaKey: false })).toBe(false);
  expect(isPrintableKey({ key: 'Enter', ctrlKey: false, metaKey: false })).toBe(false);
});
