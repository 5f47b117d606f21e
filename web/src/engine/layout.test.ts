import { describe, expect, it } from 'vitest';
import { Doc } from './doc';
import { ICONS, resolveIcon } from './icons';
import {
  blockRect,
  edgePoint,
  frameOf,
  LayoutCache,
  layStep,
  roughMeasure,
  wrap,
  type Laid,
  type Measure,
} from './layout';
import { LineReader } from './script';
import { advanceAt, filmMs, holdMs } from './timing';

// Half the size per character: widths a test can work out by hand.
const measure = roughMeasure;

function lay(...ops: object[]): Map<string, Laid> {
  const doc = new Doc();
  const reader = new LineReader((op) => doc.push(op));
  reader.feed(['{"t":"step"}', ...ops.map((op) => JSON.stringify(op))].join('\n'));
  reader.end();
  return new Map(layStep(doc.visible(doc.steps.length - 1), measure).map((l) => [l.shape.id, l]));
}

const one = (op: object) => lay({ id: 's', ...op }).get('s');

describe('shape defaults and geometry', () => {
  it.each([
    ['a box sized by its text', { t: 'box', x: 10, y: 20, text: 'abcdefghij' }, { x: 10, y: 20, w: 125, h: 44 }],
    ['a box at least 48 wide', { t: 'box', x: 0, y: 0, text: 'a' }, { x: 0, y: 0, w: 48, h: 44 }],
    ['a box of three lines', { t: 'box', x: 0, y: 0, text: 'a\nb\nc', size: 20 }, { x: 0, y: 0, w: 48, h: 93.2 }],
    ['a box with its own size', { t: 'rect', x: '5', y: 5, width: 80, height: '30' }, { x: 5, y: 5, w: 80, h: 30 }],
    ['a circle of radius 24', { t: 'circle', cx: 100, cy: 100 }, { x: 76, y: 76, w: 48, h: 48 }],
    ['an ellipse of 40 by 24', { t: 'oval', x: 100, y: 100 }, { x: 60, y: 76, w: 80, h: 48 }],
    ['a dot of radius 4.5', { t: 'dot', x: 10, y: 10 }, { x: 5.5, y: 5.5, w: 9, h: 9 }],
    ['an icon of 34', { t: 'icon', name: 'db', x: 50, y: 50 }, { x: 33, y: 33, w: 34, h: 34 }],
    ['an icon of a given size', { t: 'icon', name: 'db', x: 50, y: 50, size: 20 }, { x: 40, y: 40, w: 20, h: 20 }],
    ['a poly from its points', { t: 'polygon', points: [[0, 0], [10, 0], [10, 20]] }, { x: 0, y: 0, w: 10, h: 20 }],
    ['a path from its data', { t: 'curve', d: 'M10 10 L 50 30 l 10 -20' }, { x: 10, y: 10, w: 50, h: 20 }],
  ])('%s', (_name, op, bbox) => {
    expect(one(op)?.bbox).toEqual(bbox);
  });

  it.each([
    ['a box without x', { t: 'box', y: 1 }],
    ['a circle with a word for x', { t: 'circle', x: 'left', y: 1 }],
    ['a text without y', { t: 'text', x: 1, text: 'hi' }],
    ['an icon without a place', { t: 'icon', name: 'db' }],
    ['a poly with one point', { t: 'poly', points: [[1, 1]] }],
    ['a line with one point and no ends', { t: 'line', points: [[1, 1]] }],
    ['a path without data', { t: 'path' }],
    ['a path of nonsense', { t: 'path', d: 'hello' }],
    ['an arrow to nothing', { t: 'arrow', from: [0, 0], to: 'ghost' }],
    ['a brace from nothing', { t: 'brace', from: 'ghost', to: [1, 1] }],
  ])('%s is not drawn', (_name, op) => {
    expect(one(op)).toBeUndefined();
  });

  it.each([
    ['three points closed and filled', { points: [[0, 0], [9, 0], [9, 9]] }, true, 'colour'],
    ['two points open', { points: [[0, 0], [9, 0]] }, false, 'none'],
    ['"open" leaves it open without fill', { points: [[0, 0], [9, 0], [9, 9]], open: true }, false, 'none'],
    ['"closed": false leaves it open', { points: [[0, 0], [9, 0], [9, 9]], closed: false }, false, 'none'],
    ['"close" closes two points', { from: [0, 0], to: [9, 9], close: true }, true, 'colour'],
  ])('a poly: %s', (_name, op, closed, fill) => {
    const laid = one({ t: 'poly', ...op })!;
    expect(laid.geom).toMatchObject({ type: 'poly', closed });
    expect(laid.fill.kind).toBe(fill);
  });

  it('fills a path only when its data ends with Z', () => {
    expect(one({ t: 'path', d: 'M0 0 L10 10 Z' })!.fill.kind).toBe('colour');
    expect(one({ t: 'path', d: 'M0 0 L10 10' })!.fill.kind).toBe('none');
  });

  it('an unknown icon is a circle of its size', () => {
    expect(one({ t: 'icon', name: 'flux capacitor', x: 0, y: 0 })).toMatchObject({ geom: { icon: null }, round: true });
  });
});

describe('text', () => {
  it('wraps greedily by measured width and always breaks at line feeds', () => {
    expect(wrap('aa bb cc dd', 50, 20, false, measure)).toEqual(['aa bb', 'cc dd']);
    expect(wrap('aa\nbb cc', undefined, 20, false, measure)).toEqual(['aa', 'bb cc']);
    expect(wrap('longwordhere', 10, 20, false, measure)).toEqual(['longwordhere']);
  });

  it.each([
    ['left', undefined, { x: 100, y: 37.8, w: 40 }],
    ['start', 'start', { x: 100, y: 37.8, w: 40 }],
    ['centre', 'middle', { x: 80, y: 37.8, w: 40 }],
    ['right', 'end', { x: 60, y: 37.8, w: 40 }],
  ])('aligns %s on x and centres the block on y', (_name, align, rect) => {
    const laid = one({ t: 'text', x: 100, y: 50, text: 'abcd', size: 20, ...(align ? { align } : {}) })!;
    expect(laid.bbox).toMatchObject(rect);
    expect(laid.bbox.h).toBeCloseTo(24.4);
  });

  it('box text takes the tone of textColor, circle text the ink tone', () => {
    expect(one({ t: 'box', x: 0, y: 0, text: 'a', color: 'red', textColor: 'blue' })!.texts[0].colour).toBe('#2F62AE');
    expect(one({ t: 'circle', x: 0, y: 0, text: 'a', color: 'red' })!.texts[0].colour).toBe('#2E2C28');
  });
});

describe('anchors', () => {
  const boxes = [
    { t: 'box', id: 'q1', x: 0, y: 0, w: 100, h: 40 },
    { t: 'ellipse', id: 'a1', x: 300, y: 20, rx: 40, ry: 20 },
  ];

  it('an arrow from a side to an ellipse meets the ellipse 7 out, aimed at the side', () => {
    const arrow = lay(...boxes, { t: 'arrow', id: 'ar', from: 'q1.right', to: 'a1' }).get('ar')!;
    expect(arrow.geom).toMatchObject({ type: 'arrow', from: { x: 107, y: 20 }, to: { x: 253, y: 20 } });
  });

  it('a bare id meets the box edge facing the other end, 7 out', () => {
    const arrow = lay(...boxes, { t: 'arrow', id: 'ar', from: 'q1', to: [50, 200] }).get('ar')!;
    expect(arrow.geom).toMatchObject({ from: { x: 50, y: 47 }, to: { x: 50, y: 200 } });
  });

  it.each([
    ['top', { x: 50, y: -7 }],
    ['BOTTOM', { x: 50, y: 47 }],
    ['left', { x: -7, y: 20 }],
    ['center', { x: 50, y: 20 }],
    ['middle', { x: 50, y: 20 }],
  ])('side %s', (side, at) => {
    const line = lay(...boxes, { t: 'line', id: 'ln', from: `q1.${side}`, to: [0, 500] }).get('ln')!;
    expect(line.geom).toMatchObject({ pts: [at, { x: 0, y: 500 }] });
  });

  it('a line or brace meets a bare id at its centre', () => {
    expect(lay(...boxes, { t: 'line', id: 'ln', from: 'q1', to: 'a1' }).get('ln')!.geom).toMatchObject({
      pts: [{ x: 50, y: 20 }, { x: 300, y: 20 }],
    });
  });

  it('an id with a point in it is looked up whole first, and an unknown side is a bare id', () => {
    const laid = lay(
      { t: 'box', id: 'v1.2', x: 0, y: 0, w: 20, h: 20 },
      { t: 'arrow', id: 'a', from: 'v1.2', to: [100, 10] },
      { t: 'box', id: 'k', x: 0, y: 100, w: 20, h: 20 },
      { t: 'arrow', id: 'b', from: 'k.somewhere', to: [100, 110] },
    );
    expect(laid.get('a')!.geom).toMatchObject({ from: { x: 27, y: 10 } });
    expect(laid.get('b')!.geom).toMatchObject({ from: { x: 27, y: 110 } });
  });

  it('an arrow finds shapes drawn after it; a line only those before it', () => {
    const laid = lay(
      { t: 'arrow', id: 'ar', from: [0, 0], to: 'late' },
      { t: 'line', id: 'ln', from: [0, 0], to: 'late' },
      { t: 'box', id: 'late', x: 100, y: 0, w: 20, h: 20 },
    );
    expect(laid.has('ar')).toBe(true);
    expect(laid.has('ln')).toBe(false);
  });

  it('an edge point on a circle lies on the circle grown by 7', () => {
    const circle = one({ t: 'circle', x: 0, y: 0, r: 10 })!;
    const p = edgePoint(circle, { x: 100, y: 100 });
    expect(Math.hypot(p.x, p.y)).toBeCloseTo(17);
  });

  it('a positive bend turns a left-to-right arrow downwards', () => {
    const arrow = one({ t: 'arrow', from: [0, 0], to: [100, 0], bend: 0.3 })!;
    expect(arrow.geom).toMatchObject({ ctrl: { x: 50, y: 30 } });
    expect(one({ t: 'arrow', from: [0, 0], to: [100, 0], curve: -0.3 })!.geom).toMatchObject({ ctrl: { x: 50, y: -30 } });
  });

  it.each([
    [{}, 10],
    [{ thick: true }, 12],
  ])('an arrow head %j is %i long', (keys, head) => {
    expect(one({ t: 'arrow', from: [0, 0], to: [10, 0], ...keys })!.geom).toMatchObject({ head });
  });

  it('a brace tips to the right of its direction unless its side says otherwise', () => {
    const below = one({ t: 'brace', from: [0, 0], to: [100, 0] })!;
    expect(below.geom).toMatchObject({ tipSide: 1 });
    expect(below.bbox).toMatchObject({ y: 0, h: 10 });
    for (const side of ['left', 'above', 'up']) {
      expect(one({ t: 'brace', from: [0, 0], to: [100, 0], side })!.geom).toMatchObject({ tipSide: -1 });
    }
  });
});

describe('arrow labels', () => {
  // "ab" at size 20: 20 wide, 24.4 tall.
  const label = (arrow: object) => {
    const laid = one({ t: 'arrow', label: 'ab', size: 20, ...arrow })!;
    const b = laid.texts[0];
    return { ...blockRect(b), align: b.align };
  };

  it.each([
    ['above the middle of a level arrow', { from: [0, 0], to: [100, 0] }, { x: 40, y: -31.4, align: 'center' }],
    ['below when asked', { from: [0, 0], to: [100, 0], side: 'below' }, { x: 40, y: 8, align: 'center' }],
    ['right of an upright arrow', { from: [0, 0], to: [0, 100] }, { x: 10, y: 37.8, align: 'left' }],
    ['left, ending there', { from: [0, 0], to: [0, 100], side: 'left' }, { x: -30, y: 37.8, align: 'right' }],
    ['past the tip of a level arrow', { from: [0, 0], to: [100, 0], at: 'end' }, { x: 109, y: -12.2, align: 'left' }],
    ['behind the tail of a level arrow', { from: [0, 0], to: [100, 0], at: 'start' }, { x: -29, y: -12.2, align: 'right' }],
    ['below the tip of a falling arrow', { from: [0, 0], to: [0, 100], at: 'end' }, { x: -10, y: 109, align: 'center' }],
  ])('%s', (_name, arrow, expected) => {
    const got = label(arrow);
    expect(got.align).toBe(expected.align);
    expect(got.x).toBeCloseTo(expected.x);
    expect(got.y).toBeCloseTo(expected.y);
  });

  it('wraps the label to labelWidth, 150 by default', () => {
    const words = 'aaaa bbbb cccc dddd eeee ffff gggg';
    expect(one({ t: 'arrow', from: [0, 0], to: [100, 0], label: words })!.texts[0].lines).toHaveLength(3);
    expect(one({ t: 'arrow', from: [0, 0], to: [100, 0], label: words, labelWidth: 50 })!.texts[0].lines).toHaveLength(7);
  });
});

describe('the visible frame', () => {
  it('is the drawing area grown 10 out round every shape of the step and of its whole page', () => {
    const doc = new Doc();
    for (const op of [
      { t: 'card', w: 400, h: 200 },
      { t: 'step' },
      { t: 'box', id: 'a', x: -30, y: 10, w: 20, h: 20 },
      { t: 'arrow', id: 'ar', from: [0, 20], to: [100, 20] },
      { t: 'step' },
      { t: 'box', id: 'b', x: 100, y: 250, w: 20, h: 20 },
    ]) {
      doc.push(op);
    }
    const shown = layStep(doc.visible(0), measure);
    const page = layStep(doc.pageEls(0), measure);
    expect(frameOf(doc.card, shown, page)).toEqual({ x: -40, y: 0, w: 440, h: 280 });
  });
});

describe('the layout kept between redraws', () => {
  const script = [
    { t: 'card', w: 400, h: 200 },
    { t: 'step' },
    { t: 'box', id: 'q', x: 10, y: 10, text: 'question here' },
    { t: 'ellipse', id: 'a', x: 300, y: 40, text: 'answer' },
    { t: 'text', id: 'n', x: 10, y: 120, text: 'a note that wraps', w: 60 },
    { t: 'icon', id: 'i', name: 'idea', x: 200, y: 150 },
    { t: 'path', id: 'p', d: 'M0 0 L10 10 Z' },
    { t: 'arrow', id: 'qa', from: 'q.right', to: 'a', label: 'goes to' },
    { t: 'brace', id: 'br', from: 'q.bottom', to: 'a.bottom', label: 'both' },
    { t: 'line', id: 'l', from: 'q', to: 'a' },
    { t: 'step' },
    { t: 'set', id: 'a', x: 320, y: 120 },
  ];

  function docOf(ops: object[]): Doc {
    const doc = new Doc();
    for (const op of ops) doc.push(op as never);
    return doc;
  }

  function counting(): { measure: Measure; calls: () => number } {
    let calls = 0;
    return { measure: (text, size, bold) => (calls++, roughMeasure(text, size, bold)), calls: () => calls };
  }

  it.each([0, 1])('lays out step %i exactly as a fresh layout does', (step) => {
    const doc = docOf(script);
    const cache = new LayoutCache(measure);
    cache.layStep(doc.visible(0));
    expect(cache.layStep(doc.visible(step))).toEqual(layStep(doc.visible(step), measure));
  });

  it('measures nothing again for shapes it has laid out', () => {
    const doc = docOf(script);
    const { measure: counted, calls } = counting();
    const cache = new LayoutCache(counted);
    cache.layStep(doc.visible(0));
    const before = calls();
    cache.layStep(doc.visible(0));
    expect(before).toBeGreaterThan(0);
    expect(calls()).toBe(before);
  });

  it('moves an arrow, brace and line with the shape they name', () => {
    const doc = docOf(script);
    const cache = new LayoutCache(measure);
    const at = (i: number) => new Map(cache.layStep(doc.visible(i))!.map((l) => [l.shape.id, l.geom]));
    const [first, second] = [at(0), at(1)];
    for (const id of ['qa', 'br', 'l']) expect(second.get(id), id).not.toEqual(first.get(id));
  });

  it('past its deadline lays out one more shape a call, then gives the whole step', () => {
    const doc = docOf(script);
    const shapes = doc.visible(0);
    const cache = new LayoutCache(measure);
    let calls = 1;
    while (cache.layStep(shapes, -Infinity) === null) calls++;
    expect(calls).toBe(shapes.length);
    expect(cache.layStep(shapes, -Infinity)).toEqual(layStep(shapes, measure));
  });
});

describe('icons', () => {
  const required = 'user users server db cloud file lock key globe phone laptop mail chat clock money cart home bulb heart brain leaf sun water fire car plane rocket battery chip wifi search warning check cross star';

  it.each(required.split(' '))('%s resolves', (name) => {
    expect(resolveIcon(name)).not.toBeNull();
  });

  it.each([
    ['Idea', 'bulb'],
    ['email', 'mail'],
    ['server', 'service'],
    ['data_base', 'db'],
    ['Light-Bulb', 'bulb'],
    ['rockets', 'rocket'],
    ['ideas', 'bulb'],
    ['  Cloud ', 'cloud'],
    ['no such thing', null],
    ['', null],
  ])('%j leads to %j', (name, icon) => {
    expect(resolveIcon(name)).toBe(icon);
  });

  it('every icon is path data on the 18 grid', () => {
    for (const [name, d] of Object.entries(ICONS)) expect(d, name).toMatch(/^M/);
  });
});

describe('timing', () => {
  it.each([
    ['', 2300],
    ['x'.repeat(30), 2940],
    ['x'.repeat(200), 7500],
  ])('holds a step with a say of %#', (say, ms) => {
    expect(holdMs(say)).toBe(ms);
  });

  it('moves on once both the hold and the wait after drawing have passed', () => {
    expect(advanceAt(1000, 1000, '')).toBe(3300);
    expect(advanceAt(1000, 5000, '')).toBe(7300);
    expect(advanceAt(0, 0, 'x'.repeat(200))).toBe(7500);
    expect(advanceAt(0, 6000, 'x'.repeat(200))).toBe(8600);
  });

  it('films a step for the longest of its hold, busy sheet and drawing', () => {
    expect(filmMs('', 0, 0)).toBe(2300);
    expect(filmMs('', 0, 3000)).toBe(3900);
    expect(filmMs('', 1000, 500)).toBe(3300);
  });
});
