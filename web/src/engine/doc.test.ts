import { describe, expect, it } from 'vitest';
import { Doc } from './doc';
import { LineReader } from './script';

function docOf(script: string): Doc {
  const doc = new Doc();
  const reader = new LineReader((op) => doc.push(op));
  reader.feed(script);
  reader.end();
  return doc;
}

const lines = (...ops: object[]) => ops.map((op) => JSON.stringify(op)).join('\n');

describe('card line', () => {
  it.each([
    [{}, { title: '', w: 600, h: 340 }],
    [{ title: 'a page', w: 500, h: 300 }, { title: 'a page', w: 500, h: 300 }],
    [{ w: 2000, h: 50 }, { title: '', w: 780, h: 180 }],
    [{ width: '100', height: '900' }, { title: '', w: 320, h: 600 }],
    [{ w: 'wide', h: null }, { title: '', w: 600, h: 340 }],
    [{ title: 7 }, { title: '7', w: 600, h: 340 }],
  ])('%j makes %j', (keys, card) => {
    const doc = docOf(lines({ t: 'card', ...keys }));
    expect(doc.card).toEqual(card);
    expect(doc.cardSeen).toBe(true);
  });

  it('a later card line changes only the keys it gives', () => {
    const doc = docOf(lines({ t: 'card', title: 'one', w: 400 }, { t: 'page', h: 250 }));
    expect(doc.card).toEqual({ title: 'one', w: 400, h: 250 });
  });
});

describe('steps', () => {
  it('reads a step with its alternative keys', () => {
    const doc = docOf(
      lines({
        t: 'step',
        heading: 'Heading',
        subtitle: 'under',
        caption: 'Said.',
        fresh: 1,
        cursor: { x: '10', y: 20, label: 'here' },
        hl: 'a',
        focus: ['a', 'b'],
      }),
    );
    expect(doc.steps).toEqual([
      { title: 'Heading', sub: 'under', say: 'Said.', clear: true, point: { x: 10, y: 20, label: 'here' }, hl: ['a'], focus: ['a', 'b'] },
    ]);
  });

  it.each([
    [{ point: [1, 2], label: 'line label' }, { x: 1, y: 2, label: 'line label' }],
    [{ point: [1, 2], pointLabel: 'pl' }, { x: 1, y: 2, label: 'pl' }],
    [{ point: { x: 1, y: 2, label: 'own' }, label: 'line' }, { x: 1, y: 2, label: 'own' }],
    [{ point: { x: 1 } }, null],
    [{ point: [1, 'n'] }, null],
  ])('a step pointer %j is %j', (keys, spot) => {
    expect(docOf(lines({ t: 'step', ...keys })).steps[0].point).toEqual(spot);
  });

  it('shapes before any step belong to an empty first step', () => {
    const doc = docOf(lines({ t: 'box', id: 'a', x: 1, y: 1 }, { t: 'step', title: 'S' }));
    expect(doc.steps.map((s) => s.title)).toEqual(['', 'S']);
    expect(doc.els.get('a')!.born).toBe(0);
  });

  it('a step replaces the empty first step when no shape was drawn yet', () => {
    const doc = docOf(lines({ t: 'hl', id: 'a' }, { t: 'step', title: 'S' }));
    expect(doc.steps.map((s) => s.title)).toEqual(['S']);
  });

  it('a step does not replace a first step that has words', () => {
    const doc = docOf(lines({ t: 'say', text: 'hello' }, { t: 'step', title: 'S' }));
    expect(doc.steps.map((s) => [s.title, s.say])).toEqual([
      ['', 'hello'],
      ['S', ''],
    ]);
  });

  it('say lines join the current step with one space', () => {
    const doc = docOf(lines({ t: 'step', say: 'One.' }, { t: 'say', text: 'Two.' }, { t: 'caption', say: 'Three.' }));
    expect(doc.steps[0].say).toBe('One. Two. Three.');
  });

  it('point, hl and focus lines act on the current step', () => {
    const doc = docOf(
      lines(
        { t: 'step' },
        { t: 'pointer', x: 5, y: 6, label: 'spot' },
        { t: 'mark', ids: ['a'] },
        { t: 'highlight', id: 'b' },
        { t: 'focus', of: 'a' },
        { t: 'focus', on: ['c'] },
      ),
    );
    expect(doc.steps[0]).toMatchObject({ point: { x: 5, y: 6, label: 'spot' }, hl: ['a', 'b'], focus: ['a', 'c'] });
  });

  it('a 3D request is kept once, with the first why', () => {
    const doc = docOf(lines({ t: '3d', why: 'inside' }, { t: 'want3d', why: 'again' }));
    expect(doc.want3d).toEqual({ why: 'inside' });
    expect(doc.steps).toEqual([]);
  });
});

describe('shapes over the steps', () => {
  const three = (...extra: object[]) =>
    docOf(lines({ t: 'step' }, { t: 'box', id: 'a', x: 1, y: 1 }, { t: 'step' }, ...extra, { t: 'step' }));

  it('gives shapes without an id an internal one', () => {
    const doc = docOf(lines({ t: 'step' }, { t: 'dot', x: 1, y: 1 }, { t: 'dot', x: 2, y: 2 }));
    expect(doc.order).toEqual(['_1', '_2']);
  });

  it('a second line with the same id and kind changes the shape from its step on', () => {
    const doc = docOf(lines({ t: 'step' }, { t: 'box', id: 'a', x: 1, y: 1 }, { t: 'step' }, { t: 'step' }, { t: 'rect', id: 'a', x: 9 }));
    expect(doc.visible(0)[0].props.x).toBe(1);
    expect(doc.visible(1)[0]).toMatchObject({ props: { x: 1 }, changedAt: 0 });
    expect(doc.visible(2)[0]).toMatchObject({ props: { id: 'a', x: 9, y: 1 }, changedAt: 2 });
  });

  it('the same id with another kind replaces the shape at the end of the order', () => {
    const doc = docOf(
      lines({ t: 'step' }, { t: 'box', id: 'a', x: 1, y: 1 }, { t: 'box', id: 'b', x: 2, y: 2 }, { t: 'step' }, { t: 'circle', id: 'a', x: 5, y: 5 }),
    );
    expect(doc.order).toEqual(['b', 'a']);
    expect(doc.visible(0).map((s) => s.id)).toEqual(['b']);
    expect(doc.visible(1).map((s) => [s.id, s.kind])).toEqual([
      ['b', 'box'],
      ['a', 'circle'],
    ]);
  });

  it('set patches from the current step on, and going back shows the old keys', () => {
    const doc = three({ t: 'move', id: 'a', x: 50, t2: 1 });
    expect(doc.visible(0)[0].props).toMatchObject({ x: 1 });
    expect(doc.visible(1)[0].props).toMatchObject({ x: 50, t2: 1 });
    expect(doc.visible(1)[0].props).not.toHaveProperty('t');
    expect(doc.visible(2)[0].changedAt).toBe(1);
  });

  it('set and erase pass over ids that name no shape', () => {
    const doc = three({ t: 'set', ids: ['nope', 'a'], color: 'red' }, { t: 'erase', id: 'ghost' });
    expect(doc.visible(1)[0].props.color).toBe('red');
    expect(doc.els.has('nope')).toBe(false);
  });

  it('erase takes the shape away from the current step on, never later', () => {
    const doc = docOf(
      lines({ t: 'step' }, { t: 'box', id: 'a', x: 1, y: 1 }, { t: 'step' }, { t: 'remove', id: 'a' }, { t: 'step' }, { t: 'delete', id: 'a' }),
    );
    expect(doc.visible(0)).toHaveLength(1);
    expect(doc.visible(1)).toHaveLength(0);
    expect(doc.els.get('a')!.erasedAt).toBe(1);
  });

  it('an erased id drawn again is a new shape', () => {
    const doc = docOf(
      lines({ t: 'step' }, { t: 'box', id: 'a', x: 1, y: 1 }, { t: 'step' }, { t: 'erase', id: 'a' }, { t: 'step' }, { t: 'box', id: 'a', x: 7, y: 7 }),
    );
    expect(doc.visible(0)).toHaveLength(0);
    expect(doc.visible(2)[0]).toMatchObject({ born: 2, props: { x: 7 } });
  });
});

describe('pages', () => {
  const doc = docOf(
    lines(
      { t: 'step' },
      { t: 'box', id: 'a', x: 1, y: 1 },
      { t: 'step' },
      { t: 'box', id: 'b', x: 1, y: 1 },
      { t: 'step', clear: true },
      { t: 'box', id: 'c', x: 1, y: 1 },
      { t: 'step' },
      { t: 'box', id: 'd', x: 1, y: 1 },
    ),
  );

  it.each([
    [0, 0, ['a']],
    [1, 0, ['a', 'b']],
    [2, 2, ['c']],
    [3, 2, ['c', 'd']],
  ])('step %i starts its page at %i and shows %j', (step, start, shown) => {
    expect(doc.pageStart(step)).toBe(start);
    expect(doc.visible(step).map((s) => s.id)).toEqual(shown);
  });

  it('a page holds every shape of all its steps', () => {
    expect(doc.pageEls(0).map((s) => s.id)).toEqual(['a', 'b']);
    expect(doc.pageEls(3).map((s) => s.id)).toEqual(['c', 'd']);
  });

  it('a clear first step starts no page before it', () => {
    const cleared = docOf(lines({ t: 'step', clear: true }, { t: 'box', id: 'a', x: 1, y: 1 }));
    expect(cleared.pageStart(0)).toBe(0);
    expect(cleared.visible(0)).toHaveLength(1);
  });
});
