import { readFileSync } from 'node:fs';
import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { errorText, lerp, modelIdsIn } from './words';

describe('modelIdsIn', () => {
  const cases: [string, string, string[]][] = [
    ['single quotes', "tw.model('heart', { label: 'Heart' });", ['heart']],
    ['double and back quotes', 'tw.model("dna"); tw.model(`atom`);', ['dna', 'atom']],
    ['trimmed and lower-cased', "tw.model(' Jet_Engine ')", ['jet_engine']],
    ['named once', "tw.model('gear'); tw.model('gear');", ['gear']],
    ['mixed quotes are no call', "tw.model('heart\")", []],
    ['other characters are refused', "tw.model('solar system'); tw.model('a.b')", []],
    ['61 characters are too many', `tw.model('${'a'.repeat(61)}')`, []],
    ['60 characters are enough', `tw.model('${'a'.repeat(60)}')`, ['a'.repeat(60)]],
    ['a variable is not a model', 'tw.model(id)', []],
  ];
  it.each(cases)('%s', (_name, code, ids) => {
    expect(modelIdsIn(code)).toEqual(ids);
  });
});

describe('lerp', () => {
  it('blends numbers, arrays, vectors and colours', () => {
    expect(lerp(2, 6, 0.25)).toBe(3);
    expect(lerp([0, 10], [10, 20], 0.5)).toEqual([5, 15]);
    expect(lerp(new THREE.Vector3(0, 0, 0), new THREE.Vector3(2, 4, 6), 0.5).toArray()).toEqual([1, 2, 3]);
    expect(lerp(new THREE.Color(0, 0, 0), new THREE.Color(1, 1, 1), 0.5).r).toBeCloseTo(0.5);
  });
  it('leaves its inputs as they were', () => {
    const a = new THREE.Vector3(0, 0, 0);
    lerp(a, new THREE.Vector3(1, 1, 1), 1);
    expect(a.toArray()).toEqual([0, 0, 0]);
  });
  it('refuses values it cannot blend', () => {
    expect(() => lerp('a' as unknown as number, 'b' as unknown as number, 0.5)).toThrow(TypeError);
  });
});

describe('errorText', () => {
  it('names the line of the scene script when the engine knows it', () => {
    expect(errorText(Object.assign(new Error('boom'), { line: 7 }), 2)).toBe('boom (line 5)');
    expect(errorText(new Error('boom'), 2)).toBe('boom');
    expect(errorText('plain', 0)).toBe('plain');
  });
});

describe('the scene interface', () => {
  const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
  const named = (text: string, shape: RegExp) => [...new Set([...text.matchAll(shape)].map((m) => m[1]))].sort();
  const prompt = named(read('../../../src/ai/prompts/animated_3d.txt'), /\btw\.(\w+)\(/g);
  const reference = named(read('./ENGINE.md'), /^### `tw\.(\w+)\(/gm).concat(
    named(read('./ENGINE.md'), /^### `tw\.\w+\(\w*\)` and `tw\.(\w+)\(/gm),
  ).sort();
  const engine = read('./engine.ts');
  const block = engine.slice(engine.indexOf('const tw = {'), engine.indexOf('  return tw;'));
  const defined = named(block, /^ {4}(\w+)(?:\(|,)/gm);

  it('is taught by the prompt exactly as the reference describes it', () => {
    expect(reference).toEqual(expect.arrayContaining(['animate', 'center', 'get', 'model', 'step', 'title']));
    expect(prompt).toEqual(reference);
  });
  it('is what the engine defines', () => {
    expect(defined).toEqual(reference);
  });
});
