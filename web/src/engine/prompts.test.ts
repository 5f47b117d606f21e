import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { Doc } from './doc';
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
