import { describe, expect, it } from 'vitest';
import { captionFor, clearCaptionWidth, waitText } from './caption';

const steps = (n: number) => Array.from({ length: n }, (_, i) => ({ title: i === 1 ? '' : `T${i}`, caption: `c${i}` }));

describe('the caption of the current step', () => {
  it('names the step, its number of all and its caption, with past and current ticks', () => {
    expect(captionFor(steps(3), 1)).toEqual({
      count: '2/3',
      title: 'Step 2',
      text: 'c1',
      ticks: ['past', 'current', 'ahead'],
    });
  });

  it.each([
    { name: 'one step has no ticks', n: 1, ticks: 0 },
    { name: 'two steps have ticks', n: 2, ticks: 2 },
    { name: 'fourteen steps have ticks', n: 14, ticks: 14 },
    { name: 'fifteen steps have none', n: 15, ticks: 0 },
  ])('$name', ({ n, ticks }) => {
    expect(captionFor(steps(n), 0)?.ticks).toHaveLength(ticks);
  });

  it.each([
    { name: 'no step yet', index: -1 },
    { name: 'past the last step', index: 3 },
  ])('is hidden with $name', ({ index }) => {
    expect(captionFor(steps(3), index)).toBeNull();
  });
});

describe('the waiting sign', () => {
  it.each([
    { name: 'at once', after: 0, text: 'Drawing · 0 s' },
    { name: 'counts whole seconds', after: 2999, text: 'Drawing · 2 s' },
  ])('$name', ({ after, text }) => {
    expect(waitText('Drawing', 1000, 1000 + after)).toBe(text);
  });

  it('shows no text without a label', () => {
    expect(waitText('', 0, 5000)).toBe('');
  });
});

describe('the caption on a clear page', () => {
  it.each([
    { name: 'narrow backdrop', width: 300, caption: 320 },
    { name: 'middle', width: 800, caption: 480 },
    { name: 'wide backdrop', width: 2000, caption: 600 },
  ])('$name', ({ width, caption }) => {
    expect(clearCaptionWidth(width)).toBe(caption);
  });
});
