import { describe, expect, it } from 'vitest';
import { agoText, bodyKind, keyMessage, placeholderFor, stepCount } from './view';

const MIN = 60_000;

describe('how long ago a saved answer was made', () => {
  it.each([
    { name: 'under a minute', ago: 59_000, text: 'just now' },
    { name: 'ninety seconds', ago: 90_000, text: '1 minute ago' },
    { name: 'five minutes', ago: 5 * MIN, text: '5 minutes ago' },
    { name: 'two days', ago: 2 * 86_400_000, text: '2 days ago' },
    { name: 'three weeks', ago: 21 * 86_400_000, text: '3 weeks ago' },
    { name: 'two years', ago: 2 * 31_557_600_000, text: '2 years ago' },
  ])('$name', ({ ago, text }) => {
    expect(agoText(1_000_000_000_000, 1_000_000_000_000 + ago, 'en')).toBe(text);
  });

  it('allows the wording for one day back', () => {
    expect(agoText(0, 86_400_000, 'en')).toBe('yesterday');
  });
});

describe('the keys', () => {
  it.each([
    { name: 'escape closes', key: 'Escape', inBox: true, text: 'x', msg: { type: 'close' } },
    { name: 'right steps outside the box', key: 'ArrowRight', inBox: false, text: 'x', msg: { type: 'next' } },
    { name: 'left steps in an empty box', key: 'ArrowLeft', inBox: true, text: '', msg: { type: 'prev' } },
    { name: 'right moves the caret in a box with text', key: 'ArrowRight', inBox: true, text: 'x', msg: null },
    { name: 'enter asks the trimmed text', key: 'Enter', inBox: true, text: '  why? ', msg: { type: 'ask', question: 'why?' } },
    { name: 'enter in an empty box without a picture', key: 'Enter', inBox: true, text: ' ', msg: null },
  ])('$name', ({ key, inBox, text, msg }) => {
    expect(keyMessage(key, false, inBox, text, false)).toEqual(msg);
  });

  it('asks with an empty question when there is a picture', () => {
    expect(keyMessage('Enter', false, true, '', true)).toEqual({ type: 'ask', question: '' });
  });

  it('makes a new line with shift and enter', () => {
    expect(keyMessage('Enter', true, true, 'a', false)).toBeNull();
  });
});

describe('what the panel shows', () => {
  const steps = [{ title: 'a' }, { title: 'b' }];
  it.each([
    { name: 'a failure with its text', view: { status: 'failed', failure: 'no', steps }, kind: 'failure' },
    { name: 'a failure without text shows the steps', view: { status: 'failed', failure: null, steps }, kind: 'steps' },
    { name: 'nothing yet', view: { status: 'asking' }, kind: 'none' },
  ])('$name', ({ view, kind }) => {
    expect(bodyKind(view)).toBe(kind);
  });

  it('counts step one while no step is current', () => {
    expect(stepCount({ steps, index: -1 })).toBe('1 of 2');
    expect(stepCount({ steps, index: 1 })).toBe('2 of 2');
    expect(stepCount({ steps: [] })).toBeNull();
  });

  it.each([
    { name: 'its own placeholder', view: { placeholder: 'Ask a model', thumbnail: 'x' }, text: 'Ask a model' },
    { name: 'about a picture', view: { thumbnail: 'data:' }, text: 'Ask about this' },
    { name: 'without a picture', view: {}, text: 'Ask anything' },
  ])('$name', ({ view, text }) => {
    expect(placeholderFor(view)).toBe(text);
  });
});
