import { describe, expect, it } from 'vitest';
import {
  fillOf,
  frameLine,
  ids,
  LineReader,
  num,
  opKind,
  palette,
  point,
  strokeWidth,
  textOf,
  textSize,
  truthy,
  type Op,
} from './script';

describe('frameLine', () => {
  it.each([
    ['an object', '{"t":"box"}', { kind: 'op', op: { t: 'box' } }],
    ['white space around it', '  \t{"t":"box"}  ', { kind: 'op', op: { t: 'box' } }],
    ['one trailing comma cut', '{"t":"box"},', { kind: 'op', op: { t: 'box' } }],
    ['two trailing commas', '{"t":"box"},,', { kind: 'skipped' }],
    ['an empty line', '   ', { kind: 'blank' }],
    ['a code fence', '```json', { kind: 'blank' }],
    ['a closing fence', '```', { kind: 'blank' }],
    ['prose', 'Here is your drawing:', { kind: 'skipped' }],
    ['broken JSON', '{"t":"box"', { kind: 'skipped' }],
    ['an array', '[1,2]', { kind: 'skipped' }],
    ['a string', '"box"', { kind: 'skipped' }],
    ['a number', '42', { kind: 'skipped' }],
    ['braces around no object', '{}x', { kind: 'skipped' }],
  ])('reads %s', (_name, line, expected) => {
    expect(frameLine(line)).toEqual(expected);
  });
});

describe('LineReader', () => {
  function read(chunks: string[], end = true) {
    const ops: Op[] = [];
    const reader = new LineReader((op) => ops.push(op));
    for (const chunk of chunks) reader.feed(chunk);
    if (end) reader.end();
    return { ops, skipped: reader.skipped };
  }

  it('holds back the partial last line until its line feed comes', () => {
    const ops: Op[] = [];
    const reader = new LineReader((op) => ops.push(op));
    reader.feed('{"t":"card"}\n{"t":"st');
    expect(ops).toEqual([{ t: 'card' }]);
    reader.feed('ep"}');
    expect(ops).toHaveLength(1);
    reader.feed('\n');
    expect(ops).toEqual([{ t: 'card' }, { t: 'step' }]);
  });

  it('reads what is held back as a last line at the end', () => {
    expect(read(['{"t":"card"}\n{"t":"step"}']).ops).toEqual([{ t: 'card' }, { t: 'step' }]);
    expect(read(['{"t":"card"}\n{"t":"step"}'], false).ops).toEqual([{ t: 'card' }]);
  });

  it('passes over fences, blank lines and trailing commas without counting them', () => {
    const script = '```json\n\n{"t":"card"},\n   \n{"t":"step"}\n```\n';
    expect(read([script])).toEqual({ ops: [{ t: 'card' }, { t: 'step' }], skipped: 0 });
  });

  it('counts a line of prose once and reads the next line', () => {
    expect(read(['{"t":"card"}\nSure! Here it is.\n{"t":"step"}\n'])).toEqual({
      ops: [{ t: 'card' }, { t: 'step' }],
      skipped: 1,
    });
  });

  it('gives the same operations whatever the chunking', () => {
    const script = '{"t":"card","title":"ä ü"}\n{"t":"box","id":"a","x":1,"y":2}\nnope\n{"t":"say","text":"hi"}';
    const whole = read([script]);
    for (const size of [1, 3, 7, 40]) {
      const chunks = script.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g'))!;
      expect(read(chunks)).toEqual(whole);
    }
  });
});

describe('opKind', () => {
  it.each([
    [{ t: 'rect' }, 'box'],
    [{ t: 'Rectangle' }, 'box'],
    [{ t: 'node' }, 'box'],
    [{ t: 'shape' }, 'poly'],
    [{ t: 'polygon' }, 'poly'],
    [{ t: 'polyline' }, 'poly'],
    [{ t: 'label' }, 'text'],
    [{ t: 'note' }, 'text'],
    [{ t: 'curve' }, 'path'],
    [{ t: 'oval' }, 'ellipse'],
    [{ t: 'bracket' }, 'brace'],
    [{ t: 'mark' }, 'hl'],
    [{ t: 'highlight' }, 'hl'],
    [{ t: 'remove' }, 'erase'],
    [{ t: 'delete' }, 'erase'],
    [{ t: 'update' }, 'set'],
    [{ t: 'move' }, 'set'],
    [{ t: 'page' }, 'card'],
    [{ t: 'scene' }, 'card'],
    [{ t: 'caption' }, 'say'],
    [{ t: 'cursor' }, 'point'],
    [{ t: 'pointer' }, 'point'],
    [{ t: 'want3d' }, '3d'],
    [{ type: 'BOX' }, 'box'],
    [{ t: 'circle', type: 'box' }, 'circle'],
    [{ t: 5 }, '5'],
    [{ t: null, type: 'arrow' }, ''],
    [{}, ''],
    [{ t: 'sparkle' }, 'sparkle'],
  ])('%j is %s', (op, kind) => {
    expect(opKind(op)).toBe(kind);
  });
});

describe('values', () => {
  it.each([
    [12, 12],
    [-3.5, -3.5],
    ['12', 12],
    [' 7.25 ', 7.25],
    ['', undefined],
    ['12px', undefined],
    [Infinity, undefined],
    [NaN, undefined],
    ['Infinity', undefined],
    [null, undefined],
    [true, undefined],
    [[1], undefined],
  ])('num(%j) is %j', (value, expected) => {
    expect(num(value)).toBe(expected);
  });

  it.each([
    [[10, 20], { x: 10, y: 20 }],
    [['10', '20'], { x: 10, y: 20 }],
    [{ x: 1, y: '2' }, { x: 1, y: 2 }],
    [[10], undefined],
    [[10, null], undefined],
    [{ x: 1 }, undefined],
    [{ x: 'a', y: 1 }, undefined],
    ['10,20', undefined],
    [null, undefined],
  ])('point(%j) is %j', (value, expected) => {
    expect(point(value)).toEqual(expected);
  });

  it.each([
    [{ ids: ['a', 'b'] }, ['a', 'b']],
    [{ id: 'a' }, ['a']],
    [{ of: ['a', 3] }, ['a', '3']],
    [{ on: 'x' }, ['x']],
    [{ ids: ['a', '', null, 'b'] }, ['a', 'b']],
    [{ ids: 'solo', id: 'other' }, ['solo']],
    [{ ids: null, id: 'b' }, ['b']],
    [{}, []],
  ])('ids(%j) is %j', (op, expected) => {
    expect(ids(op)).toEqual(expected);
  });

  it.each([
    [true, true],
    [1, true],
    [-2, true],
    ['yes', true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('truthy(%j) is %s', (value, expected) => {
    expect(truthy(value)).toBe(expected);
  });

  it('takes text from the first key present and not null, numbers as decimal text', () => {
    expect(textOf({ title: null, heading: 'h' }, 'title', 'heading')).toBe('h');
    expect(textOf({ title: 3 }, 'title')).toBe('3');
    expect(textOf({ title: { a: 1 } }, 'title', 'heading')).toBe('');
    expect(textOf({}, 'title')).toBe('');
  });
});

describe('style values', () => {
  it.each([
    [undefined, 19],
    ['xs', 13],
    ['S', 15.5],
    ['m', 19],
    ['l', 23],
    ['xl', 29],
    [8, 10],
    [50, 44],
    ['30', 30],
    ['huge', 19],
  ])('text size %j is %s', (value, expected) => {
    expect(textSize(value)).toBe(expected);
  });

  it.each([
    [{}, 'box', 1.9],
    [{}, 'arrow', 1.7],
    [{}, 'line', 1.7],
    [{ thick: true }, 'box', 2.7],
    [{ thin: 1 }, 'arrow', 1.2],
    [{ thick: true, thin: true }, 'line', 2.7],
  ])('stroke of %j on a %s is %s', (props, kind, expected) => {
    expect(strokeWidth(props, kind)).toBe(expected);
  });

  it.each([
    ['BLUE', '#4A80D2'],
    ['colour that is not one', '#2E2C28'],
    [undefined, '#2E2C28'],
    ['grey', '#7F7B73'],
  ])('colour %j strokes %s', (name, stroke) => {
    expect(palette(name).stroke).toBe(stroke);
  });

  it.each([
    [{}, { kind: 'colour', value: '#D6E4F7' }],
    [{ fill: 'soft' }, { kind: 'colour', value: '#D6E4F7' }],
    [{ fill: 'solid' }, { kind: 'colour', value: '#86ADE8' }],
    [{ fill: 'none' }, { kind: 'none' }],
    [{ fill: 'false' }, { kind: 'none' }],
    [{ fill: false }, { kind: 'none' }],
    [{ fill: '#ff00aa' }, { kind: 'colour', value: '#ff00aa' }],
    [{ fill: 'chartreuse' }, { kind: 'colour', value: '#D6E4F7' }],
  ])('fill %j of a blue shape', (props, expected) => {
    expect(fillOf(props, palette('blue'))).toEqual(expected);
  });
});
