import { readFileSync } from 'node:fs';
import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { lerp } from '../hq/words';
import { isWords, read as readWords } from '../words/words';
import { Doc } from './doc';
import { layStep, roughMeasure } from './layout';
import { LineReader, opKind, shapeKinds } from './script';

// The worked drawings of the panel's prompts are what a model copies: each must be a card script
// the engine reads whole, with its steps, and with no change naming a shape not drawn before it.
const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');

function examples(text: string, heading: RegExp): [string, string[]][] {
  const found: [string, string[]][] = [];
  for (const line of text.split('\n')) {
    if (heading.test(line)) found.push([line, []]);
    else if (found.length > 0 && line.startsWith('{')) found[found.length - 1][1].push(line);
  }
  return found;
}

// The self-test's mock relay answers a quick drawing with one of its own: the same rules hold.
const mockDrawing = read('../../../src/selftest/answers/tcp_scene.ndjson').trimEnd().split('\n');

const drawings = [
  ...examples(read('../../../src/ai/prompts/diagram.txt'), /^EXAMPLE \d/),
  ...examples(read('../../../src/ai/prompts/animated_3d.txt'), /^EXAMPLE B\d/),
  ['the mock relay\'s quick drawing', mockDrawing] as [string, string[]],
];

const changes = new Set(['hl', 'focus', 'erase', 'set']);

describe('the worked drawings of the panel prompts', () => {
  it('are there', () => {
    expect(drawings.length).toBeGreaterThanOrEqual(6);
  });

  it.each(drawings)('%s', (_name, lines) => {
    const doc = new Doc();
    const reader = new LineReader((op) => doc.push(op));
    reader.feed(lines.join('\n'));
    reader.end();
    expect(reader.skipped).toBe(0);
    expect(doc.cardSeen).toBe(true);
    expect(doc.steps.length).toBeGreaterThanOrEqual(4);
    expect(doc.steps.length).toBeLessThanOrEqual(7);
    expect(doc.want3d).toBeNull();

    const drawn = new Set<string>();
    for (const line of lines) {
      const op = JSON.parse(line) as Record<string, unknown>;
      const kind = opKind(op);
      expect(['card', 'step', ...changes, ...shapeKinds]).toContain(kind);
      const named = [op.id, ...(Array.isArray(op.ids) ? op.ids : [])].filter((id) => typeof id === 'string');
      if (changes.has(kind)) for (const id of named) expect(drawn, `${kind} ${id}`).toContain(id);
      if (kind === 'arrow')
        for (const end of [op.from, op.to])
          if (typeof end === 'string') expect(drawn, `arrow end ${end}`).toContain(end.split('.')[0]);
      if (shapeKinds.has(kind)) {
        expect(drawn, `${op.id} drawn twice`).not.toContain(op.id);
        drawn.add(String(op.id));
      }
    }
  });
});

// Every worked example names its size in its heading, "EXAMPLE 2 (5 steps): ..." or, for a words
// card, "(3 points)": a model copies the examples, so each must be read by the real reader whole
// and come out with exactly that many steps.
type Worked = { prompt: string; name: string; count: number; unit: string; body: string[] };

const promptFiles = ['notebook_card', 'text_answer', 'diagram', 'animated_3d'];

function worked(prompt: string): Worked[] {
  const found: Worked[] = [];
  let open: Worked | null = null;
  for (const line of read(`../../../src/ai/prompts/${prompt}.txt`).split('\n')) {
    const head = /^EXAMPLE (\w+)(?: \((\d+) (steps|points)\))?/.exec(line);
    if (head) {
      const [, name, count, unit] = head;
      open = { prompt, name: `${prompt} example ${name}`, count: Number(count), unit: unit ?? '', body: [] };
      found.push(open);
    } else if (line.trim() === '' || line.startsWith('====')) open = null;
    else open?.body.push(line);
  }
  return found;
}

const allWorked = promptFiles.flatMap(worked);

function drawnSteps(lines: string[]): number {
  const doc = new Doc();
  const reader = new LineReader((op) => doc.push(op));
  reader.feed(lines.join('\n'));
  reader.end();
  expect(reader.skipped).toBe(0);
  expect(doc.cardSeen).toBe(true);
  for (let i = 0; i < doc.steps.length; i++) {
    const shown = doc.visible(i);
    const drawn = new Set(layStep(shown, roughMeasure).map((l) => l.shape.id));
    for (const shape of shown)
      expect(drawn, `${shape.kind} "${shape.id}" in step ${i + 1} is drawn`).toContain(shape.id);
  }
  return doc.steps.length;
}

function wordPoints(lines: string[]): number {
  const model = readWords(lines.join('\n'));
  expect(model.skipped).toBe(0);
  expect(isWords(lines.join('\n'))).toBe(true);
  expect(model.title).not.toBe('');
  expect(model.heading).not.toBeNull();
  const gist = model.blocks.find((b) => b.kind === 'gist');
  const marked = gist?.kind === 'gist' && gist.mark !== '' && gist.text.includes(gist.mark);
  expect(marked, 'the gist holds its mark').toBe(true);
  expect(model.blocks.filter((b) => b.kind === 'example')).toHaveLength(1);
  return model.blocks.filter((b) => b.kind === 'item').length;
}

// The stage's scene interface as the engine defines it: scripts run against a stand-in that keeps
// its rules (ids must be registered before they are named, objects must be three.js objects) so a
// script that would throw on the stage throws here.
const engineSource = read('../hq/engine.ts');
const twBlock = engineSource.slice(
  engineSource.indexOf('const tw = {'),
  engineSource.indexOf('  return tw;'),
);
const twCalls = new Set([...twBlock.matchAll(/^ {4}(\w+)(?:\(|,)/gm)].map((m) => m[1]));

function sceneSteps(code: string): number {
  const parts = new Map<string, THREE.Object3D>();
  const root = new THREE.Group();
  const steps: Record<string, unknown>[] = [];
  const animations: ((time: number, dt: number) => void)[] = [];
  const partOf = (id: unknown) => {
    const object = typeof id === 'string' ? parts.get(id) : undefined;
    if (!object) throw new Error(`There is no part called ${JSON.stringify(id)}.`);
    return object;
  };
  const register = (id: unknown, object: unknown, options: { parent?: unknown } = {}) => {
    if (typeof id !== 'string' || !id) throw new TypeError('tw.part needs an id text');
    if (!(object instanceof THREE.Object3D)) throw new TypeError(`tw.part('${id}') needs a THREE object`);
    if (!object.parent) (options.parent !== undefined ? partOf(options.parent) : root).add(object);
    parts.set(id, object);
    return object;
  };
  const center = (id: unknown) => new THREE.Box3().setFromObject(partOf(id)).getCenter(new THREE.Vector3());
  const asPoint = (value: unknown) =>
    Array.isArray(value)
      ? new THREE.Vector3(...value.map(Number))
      : value instanceof THREE.Vector3
        ? value
        : center(value);
  const tw: Record<string, unknown> = {
    title: (text: unknown) => expect(String(text).length).toBeLessThanOrEqual(160),
    mat: (_look: unknown, options: { color?: string; opacity?: number } = {}) =>
      new THREE.MeshStandardMaterial({ color: options.color ?? '#cccccc', opacity: options.opacity ?? 1 }),
    part: register,
    model: (id: unknown, options: { at?: unknown } = {}) => {
      const object = new THREE.Group();
      if (options.at !== undefined) object.position.copy(asPoint(options.at));
      return register(String(id), object);
    },
    get: partOf,
    center,
    lerp,
    flow: (id: unknown, options: { points?: unknown[]; from?: unknown; to?: unknown } = {}) => {
      const path = options.points ?? [options.from, options.to];
      expect(path.length, `flow ${String(id)} has two or more points`).toBeGreaterThanOrEqual(2);
      for (const p of path) expect(asPoint(p).toArray().every(Number.isFinite)).toBe(true);
      return register(id, new THREE.Group());
    },
    step: (options: Record<string, unknown> = {}) => {
      for (const key of ['focus', 'labels', 'show', 'hide', 'xray'])
        for (const id of [options[key] ?? []].flat()) partOf(id);
      steps.push(options);
    },
    animate: (callback: (time: number, dt: number) => void) => animations.push(callback),
  };
  expect(new Set(Object.keys(tw))).toEqual(twCalls);
  new Function('tw', 'THREE', `"use strict";\n${code}`)(tw, THREE);
  // Enter each step and play its motion through, with the lasting motions running, as the stage does.
  for (const step of steps) {
    if (typeof step.enter === 'function') step.enter();
    for (const t of [0, 0.5, 1]) if (typeof step.update === 'function') step.update(t);
    for (const animation of animations) animation(1.5, 1 / 60);
  }
  return steps.length;
}

describe('the worked examples of every prompt', () => {
  it('are there in every prompt', () => {
    for (const prompt of promptFiles)
      expect(allWorked.filter((w) => w.prompt === prompt).length, prompt).toBeGreaterThanOrEqual(2);
  });

  const table = allWorked.map((w) => [w.name, w] as const);
  it.each(table)('%s runs with the steps it states', (_name, example) => {
    expect(example.count, 'the heading states how many steps').toBeGreaterThan(0);
    const first = example.body[0].trimStart();
    const json = example.body.filter((line) => line.startsWith('{'));
    if (example.unit === 'points') {
      expect(wordPoints(json)).toBe(example.count);
    } else if (first.startsWith('//') || first.startsWith('tw.')) {
      expect(sceneSteps(example.body.join('\n'))).toBe(example.count);
    } else {
      expect(drawnSteps(json)).toBe(example.count);
    }
  });
});

// Every key the engine reads off a shape's line, taken from the engine's own reading code: "p.key",
// "props.key", and the alternatives it accepts for one meaning ("numOf(p, 'w', 'width')", or
// "p.a !== undefined ? p.a : p.b", "truthy(p.a) || truthy(p.b)"), which count as one key.
function shapeKeyGroups(): string[][] {
  const groups: string[][] = [];
  for (const file of ['./layout.ts', './script.ts']) {
    for (const line of read(file).split('\n')) {
      if (/=>\s*p\.[xy]\b/.test(line)) continue; // a point's own x and y, not a line's keys
      const keys = new Set<string>();
      for (const m of line.matchAll(/\b(?:p|props|shape\.props)\.([a-zA-Z]+)\b/g)) keys.add(m[1]);
      for (const m of line.matchAll(/\b(?:numOf|textOf)\(\s*(?:p|props)\s*,((?:\s*'[^']+'\s*,?)+)\)/g))
        for (const k of m[1].matchAll(/'([^']+)'/g)) keys.add(k[1]);
      if (keys.size > 0) groups.push([...keys]);
    }
  }
  return groups;
}

describe('the shape keys the card engine reads', () => {
  const groups = shapeKeyGroups();

  it('are found in the engine', () => {
    const all = groups.flat();
    for (const key of ['textColor', 'labelColor', 'labelWidth', 'at', 'side', 'close', 'bend', 'points'])
      expect(all).toContain(key);
  });

  it.each(['notebook_card', 'diagram', 'animated_3d'])('are all taught by the %s prompt', (prompt) => {
    const text = read(`../../../src/ai/prompts/${prompt}.txt`);
    const untaught = groups.filter((group) => !group.some((key) => text.includes(`"${key}"`)));
    expect(untaught).toEqual([]);
  });
});
