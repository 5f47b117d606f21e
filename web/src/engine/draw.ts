// Turns laid-out shapes into hand-drawn SVG and plans how each one sketches itself in. Every
// animation is a Web Animation, so an export can pause and seek all of them by time.
import { getStroke } from 'perfect-freehand';
import rough from 'roughjs';
import type { Options } from 'roughjs/bin/core';
import { iconPath } from './icons';
import { grow, type Laid, type Rect, type TextBlock } from './layout';
import { LINE_HEIGHT, type Pt } from './script';

const SVG = 'http://www.w3.org/2000/svg';
const generator = rough.generator();
export const HAND_FONT = "'TW Hand', 'Kalam', cursive";

/** A stable 31-bit seed: the same title and id always wobble the same way. */
export function seedOf(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return (h >>> 1) % 2147483646 || 1;
}

function el<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number> = {}) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

/** One piece of a shape that sketches in on its own: a stroke drawn on, a fill or text faded in. */
export interface Piece {
  node: SVGElement;
  how: 'stroke' | 'fade' | 'write' | 'flow';
  /** Drawing time in ms at normal speed. */
  ms: number;
}

export interface Built {
  group: SVGGElement;
  pieces: Piece[];
}

function strokeMs(length: number): number {
  return Math.round(Math.min(900, Math.max(220, 160 + length * 1.2)));
}

function polyLength(pts: Pt[], closed: boolean): number {
  let total = 0;
  for (let i = 1; i < pts.length; i++) total += Math.hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  if (closed && pts.length > 2) total += Math.hypot(pts[0].x - pts.at(-1)!.x, pts[0].y - pts.at(-1)!.y);
  return total;
}

function rectLength(r: Rect): number {
  return 2 * (r.w + r.h);
}

function roughPaths(
  drawable: ReturnType<typeof generator.rectangle>,
  into: SVGGElement,
  pieces: Piece[],
  length: number,
  dashedLine: boolean,
): void {
  const fills: SVGPathElement[] = [];
  for (const info of generator.toPaths(drawable)) {
    const stroked = info.stroke !== 'none' && info.fill === 'none';
    const node = el('path', {
      d: info.d,
      stroke: info.stroke,
      'stroke-width': info.strokeWidth,
      fill: info.fill ?? 'none',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    });
    if (stroked && dashedLine) node.setAttribute('stroke-dasharray', '6 5');
    if (stroked && !dashedLine) {
      node.setAttribute('pathLength', '1');
      node.setAttribute('stroke-dasharray', '1 1');
    }
    if (stroked) {
      into.append(node);
      pieces.push({ node, how: dashedLine ? 'fade' : 'stroke', ms: strokeMs(length) });
    } else {
      fills.push(node);
    }
  }
  // Fills go under their outline and wash in once it is drawn.
  for (const node of fills) {
    into.insertBefore(node, into.firstChild);
    pieces.push({ node, how: 'fade', ms: 260 });
  }
}

function baseOptions(l: Laid, seed: number, extra: Options = {}): Options {
  const options: Options = {
    seed,
    stroke: l.colour.stroke,
    strokeWidth: l.width,
    roughness: 0.9,
    bowing: 0.8,
    ...extra,
  };
  if (l.fill.kind === 'colour') {
    options.fill = l.fill.value;
    options.fillStyle = 'solid';
  }
  return options;
}

function textNodes(block: TextBlock, into: SVGGElement, pieces: Piece[]): void {
  const lh = LINE_HEIGHT * block.size;
  const top = block.y - (block.lines.length * lh) / 2;
  const anchor = block.align === 'left' ? 'start' : block.align === 'right' ? 'end' : 'middle';
  block.lines.forEach((line, i) => {
    if (line === '') return;
    const node = el('text', {
      x: block.x,
      y: top + (i + 0.5) * lh,
      'font-size': block.size,
      'font-weight': block.bold ? 700 : 400,
      fill: block.colour,
      'text-anchor': anchor,
      'dominant-baseline': 'central',
    });
    node.textContent = line;
    into.append(node);
    pieces.push({ node, how: 'write', ms: Math.round(Math.min(800, Math.max(180, line.length * 26))) });
  });
}

function arrowHead(tip: Pt, back: Pt, length: number): string {
  const angle = Math.atan2(tip.y - back.y, tip.x - back.x);
  const spread = 0.46;
  const a = { x: tip.x - length * Math.cos(angle - spread), y: tip.y - length * Math.sin(angle - spread) };
  const b = { x: tip.x - length * Math.cos(angle + spread), y: tip.y - length * Math.sin(angle + spread) };
  return `M${a.x} ${a.y}L${tip.x} ${tip.y}L${b.x} ${b.y}`;
}

function bracePath(from: Pt, to: Pt, depth: number): string {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const q = Math.min(Math.abs(depth), length / 4);
  const d = depth / 2;
  const local: [number, number][][] = [
    [[0, 0]],
    [[0, d], [q, d]],
    [[length / 2 - q, d]],
    [[length / 2, d], [length / 2, depth]],
    [[length / 2, d], [length / 2 + q, d]],
    [[length - q, d]],
    [[length, d], [length, 0]],
  ];
  const put = ([x, y]: [number, number]) => {
    const px = from.x + x * Math.cos(angle) - y * Math.sin(angle);
    const py = from.y + x * Math.sin(angle) + y * Math.cos(angle);
    return `${px.toFixed(2)} ${py.toFixed(2)}`;
  };
  return local
    .map((seg, i) => (i === 0 ? `M${put(seg[0])}` : seg.length === 1 ? `L${put(seg[0])}` : `Q${put(seg[0])} ${put(seg[1])}`))
    .join('');
}

/** Builds the hand-drawn SVG of one laid-out shape. */
export function buildShape(l: Laid, seedText: string): Built {
  const group = el('g', { 'data-id': l.shape.id, class: 'nb-shape' });
  const pieces: Piece[] = [];
  const seed = seedOf(seedText);
  const g = l.geom;
  const dashedLine = l.dashed;
  const options = baseOptions(l, seed);
  switch (g.type) {
    case 'box':
      roughPaths(generator.rectangle(g.rect.x, g.rect.y, g.rect.w, g.rect.h, options), group, pieces, rectLength(g.rect), dashedLine);
      break;
    case 'ellipse':
      roughPaths(
        generator.ellipse(g.cx, g.cy, 2 * g.rx, 2 * g.ry, { ...options, roughness: 0.8 }),
        group,
        pieces,
        Math.PI * (g.rx + g.ry),
        dashedLine,
      );
      break;
    case 'dot': {
      const fill = l.fill.kind === 'none' ? undefined : l.colour.stroke;
      const dot = generator.circle(g.cx, g.cy, 2 * g.r, {
        ...options,
        fill,
        fillStyle: 'solid',
        roughness: 0.4,
        disableMultiStroke: true,
      });
      roughPaths(dot, group, pieces, 2 * Math.PI * g.r, dashedLine);
      break;
    }
    case 'poly': {
      const pts = g.pts.map((p) => [p.x, p.y] as [number, number]);
      const drawable = g.closed ? generator.polygon(pts, options) : generator.linearPath(pts, options);
      roughPaths(drawable, group, pieces, polyLength(g.pts, g.closed), dashedLine);
      break;
    }
    case 'path':
      roughPaths(generator.path(g.d, { ...options, roughness: 0.6 }), group, pieces, rectLength(l.bbox), dashedLine);
      break;
    case 'icon': {
      const d = g.icon ? iconPath(g.icon) : undefined;
      if (!d) {
        const ring = generator.ellipse(g.cx, g.cy, g.size, g.size, { ...options, fill: undefined });
        roughPaths(ring, group, pieces, Math.PI * g.size, dashedLine);
        break;
      }
      const scale = g.size / 18;
      const inner = el('g', { transform: `translate(${g.cx - g.size / 2} ${g.cy - g.size / 2}) scale(${scale})` });
      group.append(inner);
      const drawable = generator.path(d, {
        seed,
        stroke: l.colour.stroke,
        strokeWidth: l.width / scale,
        roughness: 0.35,
        bowing: 0.4,
        disableMultiStroke: true,
      });
      roughPaths(drawable, inner, pieces, 4 * g.size, dashedLine);
      break;
    }
    case 'arrow': {
      const shaft = g.ctrl
        ? generator.path(`M${g.from.x} ${g.from.y}Q${g.ctrl.x} ${g.ctrl.y} ${g.to.x} ${g.to.y}`, { ...options, fill: undefined })
        : generator.line(g.from.x, g.from.y, g.to.x, g.to.y, { ...options, fill: undefined });
      const length = Math.hypot(g.to.x - g.from.x, g.to.y - g.from.y);
      roughPaths(shaft, group, pieces, length, dashedLine);
      const heads = [arrowHead(g.to, g.ctrl ?? g.from, g.head)];
      if (g.both) heads.push(arrowHead(g.from, g.ctrl ?? g.to, g.head));
      for (const head of heads) {
        const drawable = generator.path(head, { ...options, fill: undefined, roughness: 0.5, disableMultiStroke: true });
        roughPaths(drawable, group, pieces, 2 * g.head, false);
      }
      if (g.flow) {
        const d = g.ctrl
          ? `M${g.from.x} ${g.from.y}Q${g.ctrl.x} ${g.ctrl.y} ${g.to.x} ${g.to.y}`
          : `M${g.from.x} ${g.from.y}L${g.to.x} ${g.to.y}`;
        const dots = el('path', {
          d,
          fill: 'none',
          stroke: l.colour.stroke,
          'stroke-width': l.width * 2.2,
          'stroke-linecap': 'round',
          'stroke-dasharray': '0 16',
          class: 'nb-flow',
        });
        group.append(dots);
        pieces.push({ node: dots, how: 'flow', ms: 0 });
      }
      break;
    }
    case 'brace': {
      const drawable = generator.path(bracePath(g.from, g.to, 10 * g.tipSide), {
        ...options,
        fill: undefined,
        roughness: 0.5,
      });
      roughPaths(drawable, group, pieces, Math.hypot(g.to.x - g.from.x, g.to.y - g.from.y) + 20, dashedLine);
      break;
    }
    case 'text':
      break;
  }
  for (const block of l.texts) textNodes(block, group, pieces);
  return { group, pieces };
}

/** The highlighter swash behind a shape: broad marker strokes over its box grown by 6. */
export function buildSwash(rect: Rect, seedText: string): Built {
  const r = grow(rect, 6);
  const rows = Math.max(1, Math.ceil(r.h / 30));
  const band = r.h / rows;
  const seed = seedOf(seedText);
  const wobble = (i: number) => (((seed >> (i % 24)) & 7) - 3.5) * 0.6;
  const group = el('g', { class: 'nb-swash' });
  const parts: string[] = [];
  for (let i = 0; i < rows; i++) {
    const y = r.y + band * (i + 0.5);
    const pts: [number, number, number][] = [];
    const steps = 8;
    for (let k = 0; k <= steps; k++) {
      pts.push([r.x + (r.w * k) / steps, y + wobble(i * 9 + k), 0.5]);
    }
    const outline = getStroke(pts, { size: band + 8, thinning: 0.1, smoothing: 0.6, streamline: 0.3, simulatePressure: false, last: true });
    if (outline.length === 0) continue;
    parts.push(`M${outline.map(([x, y]) => `${x.toFixed(1)} ${y.toFixed(1)}`).join('L')}Z`);
  }
  const node = el('path', { d: parts.join(''), fill: '#7DBBFF', 'fill-opacity': 0.42 });
  group.append(node);
  return { group, pieces: [{ node, how: 'write', ms: Math.round(Math.min(700, 250 + r.w * 1.2)) }] };
}

/** How much faster a shape sketches when others are still queued: a busy step never drags on. */
export function catchUp(backlog: number): number {
  return Math.min(6, Math.max(1, 1 + (backlog - 1800) / 1200));
}

/** Starts the pieces one after another from `start` ms; returns when the last one is done. */
export function sketch(pieces: Piece[], start: number): number {
  const speed = catchUp(start);
  let at = start;
  for (const piece of pieces) {
    const ms = piece.ms / speed;
    const timing: KeyframeAnimationOptions = { delay: at, duration: Math.max(1, ms), fill: 'backwards', easing: 'ease-out' };
    switch (piece.how) {
      case 'stroke':
        piece.node.animate([{ strokeDashoffset: 1 }, { strokeDashoffset: 0 }], timing);
        at += ms * 0.85;
        break;
      case 'fade':
        piece.node.animate([{ opacity: 0 }, { opacity: 1 }], timing);
        at += ms * 0.4;
        break;
      case 'write':
        piece.node.animate([{ clipPath: 'inset(-20% 100% -20% -2%)' }, { clipPath: 'inset(-20% -2% -20% -2%)' }], {
          ...timing,
          easing: 'linear',
        });
        at += ms;
        break;
      case 'flow':
        piece.node.animate([{ opacity: 0 }, { opacity: 1 }], { ...timing, duration: 200 });
        break;
    }
  }
  return at;
}

/** Runs of the dots along a "flow" arrow on a live card, about four seconds. */
export const FLOW_RUNS = 6;

/**
 * Dots that run along a "flow" arrow. On a live card they run a few times and rest, so a card
 * that has nothing left to draw draws nothing (each frame of them redraws the sheet); a film
 * shows them for as long as the step lasts.
 */
export function startFlows(group: SVGGElement, endless: boolean): void {
  for (const node of group.querySelectorAll<SVGPathElement>('.nb-flow')) {
    node.animate([{ strokeDashoffset: 16 }, { strokeDashoffset: 0 }], {
      duration: 700,
      iterations: endless ? Infinity : FLOW_RUNS,
    });
  }
}

export function svgElement<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number> = {}) {
  return el(name, attrs);
}
