import { describe, expect, it } from 'vitest';
import { agoText, bodyKind, currentCaption, keyMessage, noticeText, placeholderFor, showsEnterSign, stepCount } from './view';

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
    { name: 'escape closes', key: 'Escape', inBox: true, text: 'x', edited: true, msg: { type: 'close' } },
    { name: 'right steps outside the box', key: 'ArrowRight', inBox: false, text: 'x', edited: true, msg: { type: 'next' } },
    { name: 'left steps in an empty box', key: 'ArrowLeft', inBox: true, text: '', edited: true, msg: { type: 'prev' } },
    {
      name: 'right steps in a box holding the question the panel put there',
      key: 'ArrowRight',
      inBox: true,
      text: 'How does DNA copy itself?',
      edited: false,
      msg: { type: 'next' },
    },
    {
      name: 'left steps in a box holding the question the panel put there',
      key: 'ArrowLeft',
      inBox: true,
      text: 'How does DNA copy itself?',
      edited: false,
      msg: { type: 'prev' },
    },
    { name: 'right moves the caret in text being edited', key: 'ArrowRight', inBox: true, text: 'x', edited: true, msg: null },
    { name: 'enter asks the trimmed text', key: 'Enter', inBox: true, text: '  why? ', edited: true, msg: { type: 'ask', question: 'why?' } },
    { name: 'enter asks the question the panel put there', key: 'Enter', inBox: true, text: 'why?', edited: false, msg: { type: 'ask', question: 'why?' } },
    { name: 'enter in an empty box without a picture', key: 'Enter', inBox: true, text: ' ', edited: true, msg: null },
  ])('$name', ({ key, inBox, text, edited, msg }) => {
    expect(keyMessage(key, false, { inBox, text, edited, hasPicture: false })).toEqual(msg);
  });

  it('asks with an empty question when there is a picture', () => {
    expect(keyMessage('Enter', false, { inBox: true, text: '', edited: false, hasPicture: true })).toEqual({ type: 'ask', question: '' });
  });

  it('makes a new line with shift and enter', () => {
    expect(keyMessage('Enter', true, { inBox: true, text: 'a', edited: true, hasPicture: false })).toBeNull();
  });
});

describe('the signs beside the box', () => {
  it.each([
    { name: 'focused with text', focused: true, text: 'why?', shown: true },
    { name: 'text without the focus', focused: false, text: 'why?', shown: false },
    { name: 'focused and empty', focused: true, text: '', shown: false },
  ])('return key: $name', ({ focused, text, shown }) => {
    expect(showsEnterSign(focused, text)).toBe(shown);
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

  it.each([
    { name: 'shown over an answer', view: { status: 'idle', notice: 'used today' }, text: 'used today' },
    { name: 'hidden by a failure with its text', view: { status: 'failed', failure: 'no', notice: 'used today' }, text: null },
    { name: 'hidden by a failure without text', view: { status: 'failed', failure: '', notice: 'used today', steps }, text: null },
    { name: 'none', view: { status: 'idle', notice: null }, text: null },
  ])('the notice: $name', ({ view, text }) => {
    expect(noticeText(view)).toBe(text);
  });

  it.each([
    { name: 'of the current step', view: { steps: [{ caption: 'one' }, { caption: ' two ' }], index: 1 }, text: 'two' },
    { name: 'none while no step is current', view: { steps: [{ caption: 'one' }], index: -1 }, text: null },
    { name: 'none for a step without one', view: { steps: [{ title: 'a' }], index: 0 }, text: null },
    { name: 'none past the last step', view: { steps: [{ caption: 'one' }], index: 3 }, text: null },
  ])('the caption: $name', ({ view, text }) => {
    expect(currentCaption(view)).toBe(text);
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
