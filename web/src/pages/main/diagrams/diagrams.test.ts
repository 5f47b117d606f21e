import { describe, expect, it } from 'vitest';
import { deletedLine, readDiagramList, stepsLabel, tileActions, typedRequest } from './diagrams';

describe('readDiagramList', () => {
  it.each([
    ['not an object', null, { items: [], deleted: null }],
    ['an array', [], { items: [], deleted: null }],
    ['items not a list', { items: 3, deleted: 'x' }, { items: [], deleted: 'x' }],
    ['deleted not a text', { items: [], deleted: 5 }, { items: [], deleted: null }],
  ])('%s', (_name, value, expected) => {
    expect(readDiagramList(value)).toEqual(expected);
  });

  it('reads tiles and drops those without an id', () => {
    const list = readDiagramList({
      items: [
        { id: 'a', question: 'q', title: 'T', subtitle: 's', steps: 3, fromScreen: true, updated: 5, hasPicture: true },
        { id: '', title: 'no id' },
        { title: 'missing id' },
        { id: 'b', steps: -2, updated: 'soon', title: '' },
      ],
      deleted: null,
    });
    expect(list.items).toEqual([
      { id: 'a', question: 'q', title: 'T', subtitle: 's', steps: 3, fromScreen: true, updated: 5, hasPicture: true },
      { id: 'b', question: '', title: '3D diagram', subtitle: '', steps: 0, fromScreen: false, updated: 0, hasPicture: false },
    ]);
  });
});

describe('typedRequest', () => {
  it.each([
    ['   ', null],
    ['  how gears mesh \n', 'how gears mesh'],
    ['q'.repeat(4000), 'q'.repeat(4000)],
    ['q'.repeat(4001), null],
    // Counted in characters, not UTF-16 units.
    ['😀'.repeat(4000), '😀'.repeat(4000)],
  ])('%j', (typed, expected) => {
    expect(typedRequest(typed)).toBe(expected);
  });
});

describe('tile wording', () => {
  it.each([
    [0, ''],
    [1, '1 step'],
    [7, '7 steps'],
  ])('%i steps', (steps, label) => {
    expect(stepsLabel(steps)).toBe(label);
  });

  it('offers making again only for diagrams not made about the screen', () => {
    expect(tileActions({ fromScreen: false })).toContain('again');
    expect(tileActions({ fromScreen: true })).not.toContain('again');
    expect(tileActions({ fromScreen: true })).toContain('delete');
  });

  it('names the deleted diagram', () => {
    expect(deletedLine('Gearbox')).toBe('“Gearbox” was deleted.');
  });
});
