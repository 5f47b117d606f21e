// Geometry of the shapes a step shows: sizes, text wrapping, anchors and arrow labels. Pure: text
// widths come from the measurer handed in, so tests can lay out without a browser.
import { absolutize, normalize, parsePath } from 'path-data-parser';
import type { ShownShape } from './doc';
import { resolveIcon } from './icons';
import {
  LINE_HEIGHT,
  dashed,
  fillOf,
  num,
  numOf,
  palette,
  point,
  points,
  shapeColour,
  strokeWidth,
  textOf,
  textSize,
  truthy,
  valueText,
  type Fill,
  type Op,
  type Palette,
  type Pt,
} from './script';

export type Measure = (text: string, size: number, bold: boolean) => number;

/** Half the size per character: the rule of thumb the script's authors are told to plan with. */
export const roughMeasure: Measure = (text, size) => text.length * size * 0.5;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TextBlock {
  lines: string[];
  size: number;
  bold: boolean;
  colour: string;
  /** Where `align` puts the lines: the start, the middle or the end of each line. */
  x: number;
  /** The vertical middle of the block. */
  y: number;
  align: 'left' | 'center' | 'right';
  width: number;
}

export type Geom =
  | { type: 'box'; rect: Rect }
  | { type: 'ellipse'; cx: number; cy: number; rx: number; ry: number }
  | { type: 'dot'; cx: number; cy: number; r: number }
  | { type: 'poly'; pts: Pt[]; closed: boolean }
  | { type: 'path'; d: string; closed: boolean }
  | { type: 'text' }
  | { type: 'icon'; cx: number; cy: number; size: number; icon: string | null }
  | { type: 'arrow'; from: Pt; to: Pt; ctrl: Pt | null; both: boolean; flow: boolean; head: number }
  | { type: 'brace'; from: Pt; to: Pt; tipSide: 1 | -1 };

export interface Laid {
  shape: ShownShape;
  colour: Palette;
  width: number;
  dashed: boolean;
  fill: Fill;
  geom: Geom;
  texts: TextBlock[];
  /** The shape's own box (without labels); what anchors and highlights go round. */
  bbox: Rect;
  /** Round shapes are met along their ellipse, the others along their box. */
  round: boolean;
}

export const ANCHOR_GAP = 7;

/** Lines of text: line feeds always break; with a width, words wrap greedily by measured width. */
export function wrap(text: string, maxWidth: number | undefined, size: number, bold: boolean, measure: Measure) {
  const out: string[] = [];
  for (const para of text.split('\n')) {
    if (maxWidth === undefined) {
      out.push(para);
      continue;
    }
    let line = '';
    for (const word of para.split(/\s+/).filter(Boolean)) {
      const next = line === '' ? word : `${line} ${word}`;
      if (line !== '' && measure(next, size, bold) > maxWidth) {
        out.push(line);
        line = word;
      } else {
        line = next;
      }
    }
    out.push(line);
  }
  return out;
}

function widest(lines: string[], size: number, bold: boolean, measure: Measure): number {
  return lines.reduce((max, line) => Math.max(max, measure(line, size, bold)), 0);
}

function block(
  lines: string[],
  size: number,
  bold: boolean,
  colour: string,
  x: number,
  y: number,
  align: TextBlock['align'],
  measure: Measure,
): TextBlock {
  return { lines, size, bold, colour, x, y, align, width: widest(lines, size, bold, measure) };
}

export function blockRect(b: TextBlock): Rect {
  const h = b.lines.length * LINE_HEIGHT * b.size;
  const x = b.align === 'left' ? b.x : b.align === 'right' ? b.x - b.width : b.x - b.width / 2;
  return { x, y: b.y - h / 2, w: b.width, h };
}

const blockHeight = (lines: number, size: number) => lines * LINE_HEIGHT * size;

function xy(props: Op): Pt | undefined {
  const x = numOf(props, 'x', 'cx');
  const y = numOf(props, 'y', 'cy');
  return x === undefined || y === undefined ? undefined : { x, y };
}

function pathBounds(d: string): Rect | undefined {
  let segments;
  try {
    segments = normalize(absolutize(parsePath(d)));
  } catch {
    return undefined;
  }
  const xs: number[] = [];
  const ys: number[] = [];
  for (const { data } of segments) {
    for (let i = 0; i + 1 < data.length; i += 2) {
      xs.push(data[i]);
      ys.push(data[i + 1]);
    }
  }
  if (xs.length === 0 || !xs.concat(ys).every(Number.isFinite)) return undefined;
  return bounds(xs.map((x, i) => ({ x, y: ys[i] })));
}

export function bounds(pts: Pt[]): Rect {
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

export function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

export function grow(r: Rect, by: number): Rect {
  return { x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by };
}

const centre = (r: Rect): Pt => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

function labelText(props: Op): string {
  return textOf(props, 'text', 'label');
}

function base(shape: ShownShape, geom: Geom, bbox: Rect, texts: TextBlock[] = [], round = false): Laid {
  const colour = shapeColour(shape.props);
  return {
    shape,
    colour,
    width: strokeWidth(shape.props, shape.kind),
    dashed: dashed(shape.props),
    fill: fillOf(shape.props, colour),
    geom,
    texts,
    bbox,
    round,
  };
}

function layBox(shape: ShownShape, measure: Measure): Laid | null {
  const p = shape.props;
  const at = xy(p);
  if (!at) return null;
  const size = textSize(p.size);
  const bold = truthy(p.bold);
  const text = labelText(p);
  const givenW = numOf(p, 'w', 'width');
  const lines = text === '' ? [] : wrap(text, givenW === undefined ? undefined : givenW - 18, size, bold, measure);
  const w = givenW ?? Math.max(48, widest(lines, size, bold, measure) + 30);
  const h = numOf(p, 'h', 'height') ?? Math.max(44, blockHeight(lines.length, size) + 20);
  const rect = { x: at.x, y: at.y, w, h };
  const tone = palette(p.textColor !== undefined ? p.textColor : p.ink).text;
  const texts = lines.length ? [block(lines, size, bold, tone, at.x + w / 2, at.y + h / 2, 'center', measure)] : [];
  return base(shape, { type: 'box', rect }, rect, texts);
}

function layRound(shape: ShownShape, measure: Measure, rx: number, ry: number, type: 'ellipse' | 'dot'): Laid | null {
  const p = shape.props;
  const at = xy(p);
  if (!at) return null;
  const rect = { x: at.x - rx, y: at.y - ry, w: 2 * rx, h: 2 * ry };
  const texts: TextBlock[] = [];
  const text = type === 'dot' ? '' : labelText(p);
  if (text !== '') {
    const size = textSize(p.size);
    const bold = truthy(p.bold);
    const lines = wrap(text, 1.7 * rx, size, bold, measure);
    texts.push(block(lines, size, bold, palette('ink').text, at.x, at.y, 'center', measure));
  }
  const geom: Geom =
    type === 'dot' ? { type, cx: at.x, cy: at.y, r: rx } : { type, cx: at.x, cy: at.y, rx, ry };
  return base(shape, geom, rect, texts, true);
}

function layPoly(shape: ShownShape): Laid | null {
  const p = shape.props;
  let pts = points(p.points);
  if (pts.length < 2) {
    const from = point(p.from);
    const to = point(p.to);
    pts = from && to ? [from, to] : [];
  }
  if (pts.length < 2) return null;
  const closeKey = p.close !== undefined ? p.close : p.closed;
  let closed = closeKey !== undefined ? truthy(closeKey) : pts.length > 2;
  if (truthy(p.open)) closed = false;
  const laid = base(shape, { type: 'poly', pts, closed }, bounds(pts));
  if (!closed) laid.fill = { kind: 'none' };
  return laid;
}

function layPath(shape: ShownShape): Laid | null {
  const d = valueText(shape.props.d).trim();
  const rect = d === '' ? undefined : pathBounds(d);
  if (!rect) return null;
  const closed = /z$/i.test(d);
  const laid = base(shape, { type: 'path', d, closed }, rect);
  if (!closed) laid.fill = { kind: 'none' };
  return laid;
}

function alignOf(value: unknown): TextBlock['align'] {
  const a = valueText(value).trim().toLowerCase();
  if (a === 'center' || a === 'middle') return 'center';
  if (a === 'right' || a === 'end') return 'right';
  return 'left';
}

function layText(shape: ShownShape, measure: Measure): Laid | null {
  const p = shape.props;
  const at = xy(p);
  if (!at) return null;
  const size = textSize(p.size);
  const bold = truthy(p.bold);
  const lines = wrap(textOf(p, 'text'), numOf(p, 'w', 'width'), size, bold, measure);
  const colour = shapeColour(p);
  const b = block(lines, size, bold, colour.text, at.x, at.y, alignOf(p.align), measure);
  return base(shape, { type: 'text' }, blockRect(b), [b]);
}

function layIcon(shape: ShownShape): Laid | null {
  const p = shape.props;
  const at = xy(p);
  if (!at) return null;
  const size = num(p.size) ?? 34;
  const icon = resolveIcon(textOf(p, 'name', 'icon'));
  const rect = { x: at.x - size / 2, y: at.y - size / 2, w: size, h: size };
  return base(shape, { type: 'icon', cx: at.x, cy: at.y, size, icon }, rect, [], icon === null);
}

type Anchor =
  | { kind: 'point'; at: Pt }
  | { kind: 'side'; at: Pt }
  | { kind: 'shape'; laid: Laid };

const sides = ['top', 'bottom', 'left', 'right', 'center', 'middle'];

function sidePoint(r: Rect, side: string): Pt {
  const c = centre(r);
  switch (side) {
    case 'top':
      return { x: c.x, y: r.y - ANCHOR_GAP };
    case 'bottom':
      return { x: c.x, y: r.y + r.h + ANCHOR_GAP };
    case 'left':
      return { x: r.x - ANCHOR_GAP, y: c.y };
    case 'right':
      return { x: r.x + r.w + ANCHOR_GAP, y: c.y };
    default:
      return c;
  }
}

/** A point, an id of a shape laid out before, or "id.side". */
export function resolveAnchor(value: unknown, laid: ReadonlyMap<string, Laid>): Anchor | null {
  const p = point(value);
  if (p) return { kind: 'point', at: p };
  const text = valueText(value).trim();
  if (text === '') return null;
  const whole = laid.get(text);
  if (whole) return { kind: 'shape', laid: whole };
  const dot = text.lastIndexOf('.');
  if (dot <= 0) return null;
  const id = text.slice(0, dot);
  const side = text.slice(dot + 1).toLowerCase();
  const shape = laid.get(id);
  if (!shape) return null;
  if (!sides.includes(side)) return { kind: 'shape', laid: shape };
  return { kind: 'side', at: sidePoint(shape.bbox, side) };
}

/** Where a ray from the shape's centre towards `towards` leaves the shape grown by the gap. */
export function edgePoint(shape: Laid, towards: Pt): Pt {
  const c = centre(shape.bbox);
  const dx = towards.x - c.x;
  const dy = towards.y - c.y;
  if (dx === 0 && dy === 0) return c;
  const rx = shape.bbox.w / 2 + ANCHOR_GAP;
  const ry = shape.bbox.h / 2 + ANCHOR_GAP;
  let t: number;
  if (shape.round) {
    t = 1 / Math.sqrt((dx * dx) / (rx * rx) + (dy * dy) / (ry * ry));
  } else {
    const tx = dx === 0 ? Infinity : rx / Math.abs(dx);
    const ty = dy === 0 ? Infinity : ry / Math.abs(dy);
    t = Math.min(tx, ty);
  }
  return { x: c.x + dx * t, y: c.y + dy * t };
}

function anchorRef(anchor: Anchor): Pt {
  return anchor.kind === 'shape' ? centre(anchor.laid.bbox) : anchor.at;
}

/** The two ends: a bare id meets its shape's edge (arrows) or its centre (braces and lines). */
function ends(from: Anchor, to: Anchor, edges: boolean): [Pt, Pt] {
  const end = (a: Anchor, other: Anchor) =>
    a.kind !== 'shape' ? a.at : edges ? edgePoint(a.laid, anchorRef(other)) : centre(a.laid.bbox);
  return [end(from, to), end(to, from)];
}

function mostlyVertical(from: Pt, to: Pt): boolean {
  return Math.abs(to.y - from.y) > Math.abs(to.x - from.x);
}

function arrowLabel(p: Op, from: Pt, to: Pt, ctrl: Pt | null, measure: Measure): TextBlock | null {
  const text = textOf(p, 'label');
  if (text === '') return null;
  const size = textSize(p.size);
  const lines = wrap(text, num(p.labelWidth) ?? 150, size, false, measure);
  const tone = palette(p.labelColor).text;
  const h = blockHeight(lines.length, size);
  const vertical = mostlyVertical(from, to);
  const at = valueText(p.at).trim().toLowerCase();
  const make = (x: number, y: number, align: TextBlock['align']) =>
    block(lines, size, false, tone, x, y, align, measure);
  if (at === 'end' || at === 'start') {
    const [tip, back] = at === 'end' ? [to, ctrl ?? from] : [from, ctrl ?? to];
    const dx = tip.x - back.x;
    const dy = tip.y - back.y;
    if (vertical) return make(tip.x, tip.y + Math.sign(dy) * (h / 2 + 9), 'center');
    return make(tip.x + Math.sign(dx) * 9, tip.y, dx >= 0 ? 'left' : 'right');
  }
  const mid = ctrl
    ? { x: 0.25 * from.x + 0.5 * ctrl.x + 0.25 * to.x, y: 0.25 * from.y + 0.5 * ctrl.y + 0.25 * to.y }
    : { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
  const side = valueText(p.side).trim().toLowerCase();
  if (side === 'left') return make(mid.x - 10, mid.y, 'right');
  if (side === 'right' || (side === '' && vertical)) return make(mid.x + 10, mid.y, 'left');
  if (side === 'below') return make(mid.x, mid.y + h / 2 + 8, 'center');
  return make(mid.x, mid.y - h / 2 - 7, 'center');
}

function layArrow(shape: ShownShape, laid: ReadonlyMap<string, Laid>, measure: Measure): Laid | null {
  const p = shape.props;
  const a = resolveAnchor(p.from, laid);
  const b = resolveAnchor(p.to, laid);
  if (!a || !b) return null;
  const [from, to] = ends(a, b, true);
  const bend = num(p.bend !== undefined ? p.bend : p.curve) ?? 0;
  let ctrl: Pt | null = null;
  if (bend !== 0) {
    const dx = to.x - from.x;
    const dy = to.y - from.y;
    // The right-hand normal of the direction of travel, in screen coordinates (y down).
    ctrl = { x: (from.x + to.x) / 2 - dy * bend, y: (from.y + to.y) / 2 + dx * bend };
  }
  const both = truthy(p.both) || truthy(p.two);
  const width = strokeWidth(p, 'arrow');
  const head = width >= 2.7 ? 12 : 10;
  const label = arrowLabel(p, from, to, ctrl, measure);
  const geom: Geom = { type: 'arrow', from, to, ctrl, both, flow: truthy(p.flow), head };
  const laidArrow = base(shape, geom, bounds(ctrl ? [from, to, ctrl] : [from, to]), label ? [label] : []);
  laidArrow.fill = { kind: 'none' };
  return laidArrow;
}

function layBrace(shape: ShownShape, laid: ReadonlyMap<string, Laid>, measure: Measure): Laid | null {
  const p = shape.props;
  const a = resolveAnchor(p.from, laid);
  const b = resolveAnchor(p.to, laid);
  if (!a || !b) return null;
  const [from, to] = ends(a, b, false);
  const side = valueText(p.side).trim().toLowerCase();
  const tipSide: 1 | -1 = side === 'left' || side === 'above' || side === 'up' ? -1 : 1;
  const len = Math.hypot(to.x - from.x, to.y - from.y) || 1;
  const nx = (-(to.y - from.y) / len) * tipSide;
  const ny = ((to.x - from.x) / len) * tipSide;
  const texts: TextBlock[] = [];
  const text = textOf(p, 'label');
  if (text !== '') {
    const size = textSize(p.size, textSize('s'));
    const lines = wrap(text, 150, size, false, measure);
    const h = blockHeight(lines.length, size);
    const mid = { x: (from.x + to.x) / 2 + nx * 26, y: (from.y + to.y) / 2 + ny * 26 };
    const tone = palette(p.labelColor !== undefined ? p.labelColor : 'pencil').text;
    // Stand beyond the tip: centred when the tip points up or down, else starting (or ending) there.
    const align = Math.abs(ny) >= Math.abs(nx) ? 'center' : nx > 0 ? 'left' : 'right';
    const y = align === 'center' ? mid.y + Math.sign(ny) * (h / 2) : mid.y;
    texts.push(block(lines, size, false, tone, mid.x, y, align, measure));
  }
  const tip = { x: (from.x + to.x) / 2 + nx * 10, y: (from.y + to.y) / 2 + ny * 10 };
  const laidBrace = base(shape, { type: 'brace', from, to, tipSide }, bounds([from, to, tip]), texts);
  laidBrace.fill = { kind: 'none' };
  return laidBrace;
}

function layLine(shape: ShownShape, laid: ReadonlyMap<string, Laid>): Laid | null {
  const p = shape.props;
  let pts = points(p.points);
  if (pts.length < 2) {
    const a = resolveAnchor(p.from, laid);
    const b = resolveAnchor(p.to, laid);
    if (!a || !b) return null;
    pts = ends(a, b, false);
  }
  const laidLine = base(shape, { type: 'poly', pts, closed: false }, bounds(pts));
  laidLine.fill = { kind: 'none' };
  return laidLine;
}

export function layOne(shape: ShownShape, laid: ReadonlyMap<string, Laid>, measure: Measure): Laid | null {
  const p = shape.props;
  switch (shape.kind) {
    case 'box':
      return layBox(shape, measure);
    case 'circle': {
      const r = num(p.r) ?? 24;
      return layRound(shape, measure, r, r, 'ellipse');
    }
    case 'ellipse':
      return layRound(shape, measure, num(p.rx) ?? 40, num(p.ry) ?? 24, 'ellipse');
    case 'dot': {
      const r = num(p.r) ?? 4.5;
      return layRound(shape, measure, r, r, 'dot');
    }
    case 'poly':
      return layPoly(shape);
    case 'path':
      return layPath(shape);
    case 'text':
      return layText(shape, measure);
    case 'icon':
      return layIcon(shape);
    case 'line':
      return layLine(shape, laid);
    case 'arrow':
      return layArrow(shape, laid, measure);
    case 'brace':
      return layBrace(shape, laid, measure);
  }
  return null;
}

const deferred = (kind: string) => kind === 'arrow' || kind === 'brace';
const joins = (kind: string) => deferred(kind) || kind === 'line';

/**
 * Laid-out shapes kept between redraws, so a streaming card lays out only its new and changed
 * shapes each frame. A shape is looked up by its kind and keys and, for arrows, braces and lines,
 * by the boxes of the shapes its ends may name.
 */
export class LayoutCache {
  private kept = new Map<string, Laid | null>();

  constructor(readonly measure: Measure) {}

  /**
   * Lays out a step as `layStep` does. Past the deadline, with shapes still to measure, gives null
   * (having laid out at least one, so that redraws always get on).
   */
  layStep(shapes: readonly ShownShape[], deadline = Infinity): Laid[] | null {
    let fresh = 0;
    return layPasses(shapes, (shape, laid) => {
      const key = keyOf(shape, laid);
      let one = this.kept.get(key);
      if (one === undefined) {
        if (fresh > 0 && performance.now() > deadline) return late;
        fresh++;
        one = layOne(shape, laid, this.measure);
        // Edited cards and long sessions stay bounded; the next frame refills what it needs.
        if (this.kept.size >= 4000) this.kept.clear();
        this.kept.set(key, one);
      }
      return one && { ...one, shape };
    });
  }
}

function keyOf(shape: ShownShape, laid: ReadonlyMap<string, Laid>): string {
  const key = `${shape.kind}\u0000${JSON.stringify(shape.props)}`;
  if (!joins(shape.kind)) return key;
  const named: unknown[] = [];
  for (const end of [shape.props.from, shape.props.to]) {
    const text = valueText(end).trim();
    const dot = text.lastIndexOf('.');
    for (const id of dot > 0 ? [text, text.slice(0, dot)] : [text]) {
      const other = laid.get(id);
      named.push(other ? [other.bbox, other.round] : null);
    }
  }
  return `${key}\u0000${JSON.stringify(named)}`;
}

const late = Symbol('late');
type LayOf = (shape: ShownShape, laid: ReadonlyMap<string, Laid>) => Laid | null | typeof late;

/** Every shape but arrows and braces first, in drawing order, then those; null when one came late. */
function layPasses(shapes: readonly ShownShape[], layOf: LayOf): Laid[] | null {
  const laid = new Map<string, Laid>();
  for (const pass of [false, true]) {
    for (const shape of shapes) {
      if (deferred(shape.kind) !== pass) continue;
      const one = layOf(shape, laid);
      if (one === late) return null;
      if (one) laid.set(shape.id, one);
    }
  }
  return shapes.flatMap((shape) => laid.get(shape.id) ?? []);
}

/** Lays out a step: every shape but arrows and braces first, in drawing order, then those. */
export function layStep(shapes: readonly ShownShape[], measure: Measure): Laid[] {
  return layPasses(shapes, (shape, laid) => layOne(shape, laid, measure))!;
}

/** Everything a shape covers on the sheet, its labels included. */
export function coverRect(l: Laid): Rect {
  return l.texts.reduce((r, t) => union(r, blockRect(t)), l.bbox);
}

/** The visible frame: the drawing area grown to take in, 10 out, every shape of the step and of its page. */
export function frameOf(card: { w: number; h: number }, shown: readonly Laid[], page: readonly Laid[]): Rect {
  let frame: Rect = { x: 0, y: 0, w: card.w, h: card.h };
  for (const l of shown) frame = union(frame, grow(coverRect(l), 10));
  for (const l of page) if (!deferred(l.shape.kind)) frame = union(frame, grow(coverRect(l), 10));
  return frame;
}
