// The document a drawn card becomes: the card, its steps and its shapes with their changes per step.
import {
  CARD_DEFAULT,
  CARD_LIMITS,
  clamp,
  ids,
  numOf,
  opKind,
  point,
  shapeKinds,
  textOf,
  truthy,
  valueText,
  type Op,
} from './script';

export interface Spot {
  x: number;
  y: number;
  label: string;
}

export interface Step {
  title: string;
  sub: string;
  say: string;
  clear: boolean;
  point: Spot | null;
  hl: string[];
  focus: string[] | null;
}

export interface Shape {
  id: string;
  kind: string;
  born: number;
  seq: number;
  props: Op;
  patches: { step: number; props: Op }[];
  erasedAt: number;
}

/** A shape as one step shows it: its keys merged with the changes made up to that step. */
export interface ShownShape {
  id: string;
  kind: string;
  props: Op;
  born: number;
  changedAt: number;
  seq: number;
}

function without(op: Op, keys: string[]): Op {
  const out: Op = {};
  for (const [key, value] of Object.entries(op)) if (!keys.includes(key)) out[key] = value;
  return out;
}

function idList(value: unknown): string[] {
  if (value === undefined || value === null) return [];
  return ids({ ids: value });
}

/** The pointer spot of a line: its point object (or `source`), and a label from the point, else the line. */
export function spotOf(op: Op, source: unknown): Spot | null {
  const p = point(source);
  if (!p) return null;
  const own = typeof source === 'object' && source !== null && !Array.isArray(source) ? (source as Op) : {};
  const label = [own.label, op.label, op.pointLabel].map(valueText).find((text) => text.trim() !== '') ?? '';
  return { x: p.x, y: p.y, label: label.trim() };
}

function firstPresent(op: Op, keys: string[]): unknown {
  for (const key of keys) if (op[key] !== undefined && op[key] !== null) return op[key];
  return undefined;
}

function stepFrom(op: Op): Step {
  const focus = firstPresent(op, ['focus']);
  return {
    title: textOf(op, 'title', 'heading'),
    sub: textOf(op, 'sub', 'subtitle'),
    say: textOf(op, 'say', 'caption', 'text'),
    clear: truthy(firstPresent(op, ['clear', 'new', 'fresh'])),
    point: spotOf(op, firstPresent(op, ['point', 'cursor'])),
    hl: idList(op.hl),
    focus: focus === undefined ? null : idList(focus),
  };
}

const emptyStep = (): Step => ({
  title: '',
  sub: '',
  say: '',
  clear: false,
  point: null,
  hl: [],
  focus: null,
});

export class Doc {
  card = { title: '', w: CARD_DEFAULT.w, h: CARD_DEFAULT.h };
  cardSeen = false;
  steps: Step[] = [];
  els = new Map<string, Shape>();
  order: string[] = [];
  /** The first 3D request of the card ("why"), or null. */
  want3d: { why: string } | null = null;
  private seq = 0;
  private internal = 0;

  push(op: Op): void {
    const kind = opKind(op);
    if (kind === 'card') return this.pushCard(op);
    if (kind === 'step') return this.pushStep(op);
    if (kind === '3d') {
      this.want3d ??= { why: textOf(op, 'why') };
      return;
    }
    if (!['say', 'point', 'hl', 'focus', 'erase', 'set'].includes(kind) && !shapeKinds.has(kind)) return;
    if (this.steps.length === 0) this.steps.push(emptyStep());
    const at = this.steps.length - 1;
    const step = this.steps[at];
    switch (kind) {
      case 'say': {
        const text = textOf(op, 'text', 'say');
        if (text !== '') step.say = step.say === '' ? text : `${step.say} ${text}`;
        return;
      }
      case 'point': {
        const spot = spotOf(op, firstPresent(op, ['point', 'cursor']) ?? op);
        if (spot) step.point = spot;
        return;
      }
      case 'hl':
        step.hl.push(...ids(op));
        return;
      case 'focus':
        step.focus = [...(step.focus ?? []), ...ids(op)];
        return;
      case 'erase':
        for (const id of ids(op)) {
          const shape = this.els.get(id);
          if (shape) shape.erasedAt = Math.min(shape.erasedAt, at);
        }
        return;
      case 'set': {
        const props = without(op, ['t', 'type', 'id', 'ids']);
        for (const id of ids(op)) this.els.get(id)?.patches.push({ step: at, props });
        return;
      }
    }
    this.pushShape(kind, op, at);
  }

  private pushCard(op: Op): void {
    this.cardSeen = true;
    if (op.title !== undefined && op.title !== null) this.card.title = valueText(op.title);
    const w = numOf(op, 'w', 'width');
    const h = numOf(op, 'h', 'height');
    if (w !== undefined) this.card.w = clamp(w, ...CARD_LIMITS.w);
    if (h !== undefined) this.card.h = clamp(h, ...CARD_LIMITS.h);
  }

  private pushStep(op: Op): void {
    const step = stepFrom(op);
    const only = this.steps.length === 1 ? this.steps[0] : undefined;
    if (only && this.els.size === 0 && only.title === '' && only.say === '') this.steps[0] = step;
    else this.steps.push(step);
  }

  private pushShape(kind: string, op: Op, at: number): void {
    const given = valueText(op.id);
    const id = given !== '' ? given : `_${++this.internal}`;
    const props = without(op, ['t', 'type']);
    const old = this.els.get(id);
    if (old && old.erasedAt === Infinity && old.kind === kind) {
      old.patches.push({ step: at, props });
      return;
    }
    if (old) this.order = this.order.filter((other) => other !== id);
    this.els.set(id, { id, kind, born: at, seq: this.seq++, props, patches: [], erasedAt: Infinity });
    this.order.push(id);
  }

  /** The first step of the page that step `index` is on. */
  pageStart(index: number): number {
    for (let i = Math.min(index, this.steps.length - 1); i >= 1; i--) if (this.steps[i].clear) return i;
    return 0;
  }

  /** The last step of the page that step `index` is on. */
  pageEnd(index: number): number {
    let i = index;
    while (i + 1 < this.steps.length && !this.steps[i + 1].clear) i++;
    return i;
  }

  /** The shapes step `index` shows, in drawing order, with their keys as of that step. */
  visible(index: number): ShownShape[] {
    const start = this.pageStart(index);
    const out: ShownShape[] = [];
    for (const id of this.order) {
      const shape = this.els.get(id)!;
      if (shape.born < start || shape.born > index || shape.erasedAt <= index) continue;
      let props = shape.props;
      let changedAt = shape.born;
      for (const patch of shape.patches) {
        if (patch.step > index) continue;
        props = { ...props, ...patch.props };
        changedAt = Math.max(changedAt, patch.step);
      }
      out.push({ id, kind: shape.kind, props, born: shape.born, changedAt, seq: shape.seq });
    }
    return out;
  }

  /** Every shape the page of step `index` shows at any of its steps, each as last shown. */
  pageEls(index: number): ShownShape[] {
    const seen = new Map<string, ShownShape>();
    for (let i = this.pageStart(index); i <= this.pageEnd(index); i++) {
      for (const shape of this.visible(i)) seen.set(shape.id, shape);
    }
    return [...seen.values()].sort((a, b) => a.seq - b.seq);
  }
}
