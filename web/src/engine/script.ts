// Reading a card script: line framing, kinds and their aliases, and the value rules every reader
// of the script shares.

export type Op = Record<string, unknown>;

export type FramedLine =
  | { kind: 'op'; op: Op }
  | { kind: 'blank' } // empty lines and code fences: passed over, not counted
  | { kind: 'skipped' }; // prose, broken JSON, or JSON that is no object

export function frameLine(raw: string): FramedLine {
  let line = raw.trim();
  if (line === '' || line.startsWith('```')) return { kind: 'blank' };
  if (line.endsWith(',')) line = line.slice(0, -1);
  if (!line.startsWith('{')) return { kind: 'skipped' };
  try {
    const value: unknown = JSON.parse(line);
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      return { kind: 'op', op: value as Op };
    }
  } catch {
    // falls through: counted as skipped
  }
  return { kind: 'skipped' };
}

/** Takes streamed text; hands on each finished line's operation and holds back the partial last line. */
export class LineReader {
  skipped = 0;
  private held = '';

  constructor(private readonly onOp: (op: Op) => void) {}

  feed(text: string): void {
    const joined = this.held + text;
    const lines = joined.split('\n');
    this.held = lines.pop() ?? '';
    for (const line of lines) this.read(line);
  }

  end(): void {
    const last = this.held;
    this.held = '';
    this.read(last);
  }

  private read(line: string): void {
    const framed = frameLine(line);
    if (framed.kind === 'op') this.onOp(framed.op);
    else if (framed.kind === 'skipped') this.skipped++;
  }
}

const aliases: Readonly<Record<string, string>> = {
  rect: 'box',
  rectangle: 'box',
  node: 'box',
  shape: 'poly',
  polygon: 'poly',
  polyline: 'poly',
  label: 'text',
  note: 'text',
  curve: 'path',
  oval: 'ellipse',
  bracket: 'brace',
  mark: 'hl',
  highlight: 'hl',
  remove: 'erase',
  delete: 'erase',
  update: 'set',
  move: 'set',
  page: 'card',
  scene: 'card',
  caption: 'say',
  cursor: 'point',
  pointer: 'point',
  want3d: '3d',
};

export const shapeKinds = new Set([
  'box',
  'circle',
  'ellipse',
  'dot',
  'poly',
  'path',
  'line',
  'arrow',
  'text',
  'icon',
  'brace',
]);

/** The written kind: "t", else "type", as lower-case text ("" when neither is there). */
export function writtenKind(op: Op): string {
  const value = op.t !== undefined ? op.t : op.type;
  return valueText(value).toLowerCase();
}

/** The kind the engine acts on, aliases applied. */
export function opKind(op: Op): string {
  const kind = writtenKind(op);
  return aliases[kind] ?? kind;
}

/** A finite number, also from a string that holds one; anything else is missing. */
export function num(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

/** The first key of `keys` that holds a number. */
export function numOf(op: Op, ...keys: string[]): number | undefined {
  for (const key of keys) {
    const value = num(op[key]);
    if (value !== undefined) return value;
  }
  return undefined;
}

export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** The text of the first key that is present and not null. */
export function textOf(op: Op, ...keys: string[]): string {
  for (const key of keys) {
    if (op[key] !== undefined && op[key] !== null) return valueText(op[key]);
  }
  return '';
}

export interface Pt {
  x: number;
  y: number;
}

/** [x, y] or {x, y}; missing when a coordinate is not a finite number. */
export function point(value: unknown): Pt | undefined {
  let x: unknown;
  let y: unknown;
  if (Array.isArray(value)) [x, y] = value;
  else if (typeof value === 'object' && value !== null) ({ x, y } = value as Record<string, unknown>);
  else return undefined;
  const px = num(x);
  const py = num(y);
  return px === undefined || py === undefined ? undefined : { x: px, y: py };
}

export function points(value: unknown): Pt[] {
  if (!Array.isArray(value)) return [];
  const out: Pt[] = [];
  for (const item of value) {
    const p = point(item);
    if (p) out.push(p);
  }
  return out;
}

/** Ids from "ids", else "id", else "of", else "on"; one value or a list; empty entries dropped. */
export function ids(op: Op): string[] {
  const key = ['ids', 'id', 'of', 'on'].find((k) => op[k] !== undefined && op[k] !== null);
  if (!key) return [];
  const value = op[key];
  const list = Array.isArray(value) ? value : [value];
  return list.map(valueText).filter((id) => id !== '');
}

/** JSON true, a non-zero number, or non-empty text. */
export function truthy(value: unknown): boolean {
  if (value === true) return true;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  if (typeof value === 'string') return value !== '';
  return false;
}

export const CARD_DEFAULT = { w: 600, h: 340 };
export const CARD_LIMITS = { w: [320, 780], h: [180, 600] } as const;

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export interface Palette {
  stroke: string;
  soft: string;
  solid: string;
  text: string;
}

const palettes: Readonly<Record<string, Palette>> = {
  ink: { stroke: '#2E2C28', soft: '#E9E5DA', solid: '#5A5750', text: '#2E2C28' },
  pencil: { stroke: '#8F8A7F', soft: '#ECE8DE', solid: '#B5B0A5', text: '#87827A' },
  blue: { stroke: '#4A80D2', soft: '#D6E4F7', solid: '#86ADE8', text: '#2F62AE' },
  red: { stroke: '#D4685B', soft: '#F7D7D0', solid: '#EA9585', text: '#B9473A' },
  green: { stroke: '#4A9A5F', soft: '#D7EDDA', solid: '#83C493', text: '#2F7B46' },
  orange: { stroke: '#E08E34', soft: '#FBE4C5', solid: '#F2B467', text: '#B4681A' },
  yellow: { stroke: '#CFA21E', soft: '#FAEFB9', solid: '#F3D35C', text: '#94740E' },
  purple: { stroke: '#8466CF', soft: '#E3DBF6', solid: '#AE97EE', text: '#6345B1' },
  teal: { stroke: '#2C9A94', soft: '#CFECE8', solid: '#6CC2BB', text: '#1C756F' },
  pink: { stroke: '#D05E98', soft: '#F7D7E7', solid: '#EA93BF', text: '#A93C73' },
  grey: { stroke: '#7F7B73', soft: '#E3DFD6', solid: '#B7B2A8', text: '#5D5952' },
  brown: { stroke: '#9A6A44', soft: '#EEDFCF', solid: '#C59A74', text: '#7A4F2C' },
};

/** One of the twelve colours, matched without regard to case; anything else is ink. */
export function palette(name: unknown): Palette {
  const key = valueText(name).trim().toLowerCase();
  return Object.hasOwn(palettes, key) ? palettes[key] : palettes.ink;
}

export function shapeColour(props: Op): Palette {
  return palette(props.color !== undefined ? props.color : props.colour);
}

export type Fill = { kind: 'none' } | { kind: 'colour'; value: string };

/** The fill of a closed shape: soft (default), solid, none/false, or a "#hex" colour used as it is. */
export function fillOf(props: Op, colour: Palette): Fill {
  const value = props.fill;
  if (value === false) return { kind: 'none' };
  const text = valueText(value).trim();
  const lower = text.toLowerCase();
  if (lower === 'none' || lower === 'false') return { kind: 'none' };
  if (lower === 'solid') return { kind: 'colour', value: colour.solid };
  if (/^#[0-9a-f]+$/i.test(text)) return { kind: 'colour', value: text };
  return { kind: 'colour', value: colour.soft };
}

export const TEXT_SIZES: Readonly<Record<string, number>> = { xs: 13, s: 15.5, m: 19, l: 23, xl: 29 };
export const LINE_HEIGHT = 1.22;

/** Text size in points: a size name or a number kept between 10 and 44; `fallback` otherwise. */
export function textSize(value: unknown, fallback = TEXT_SIZES.m): number {
  const n = num(value);
  if (n !== undefined) return clamp(n, 10, 44);
  const name = valueText(value).trim().toLowerCase();
  return Object.hasOwn(TEXT_SIZES, name) ? TEXT_SIZES[name] : fallback;
}

export type StrokeKind = 'thick' | 'thin' | 'normal';

export function strokeWidth(props: Op, kind: string): number {
  if (truthy(props.thick)) return 2.7;
  if (truthy(props.thin)) return 1.2;
  return kind === 'arrow' || kind === 'line' ? 1.7 : 1.9;
}

export function dashed(props: Op): boolean {
  return truthy(props.dash) || truthy(props.dashed);
}
