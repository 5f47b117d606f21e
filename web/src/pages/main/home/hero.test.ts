import { describe, expect, it } from 'vitest';
import { dragTaught, heroCounts } from './hero';

const at = (month: number, day: number, hour = 12) => new Date(2026, month - 1, day, hour).getTime();
const NOW = at(3, 18, 10);

describe('heroCounts', () => {
  it.each([
    ['nothing saved', [], { week: 0, today: 0 }],
    ['three yesterday and one today', [at(3, 17), at(3, 17, 9), at(3, 17, 20), at(3, 18, 8)], { week: 4, today: 1 }],
    ['only older than a week', [at(3, 11, 9), at(2, 1)], { week: 0, today: 0 }],
    ['just inside seven days', [NOW - 7 * 86_400_000 + 1000], { week: 1, today: 0 }],
    ['exactly seven days ago', [NOW - 7 * 86_400_000], { week: 0, today: 0 }],
    ['earlier today after midnight', [at(3, 18, 0)], { week: 1, today: 1 }],
    ['after now (clock set back)', [NOW + 3_600_000], { week: 1, today: 1 }],
  ])('%s', (_case, created, counts) => {
    expect(heroCounts(created.map((c) => ({ created: c })), NOW)).toEqual(counts);
  });
});

describe('dragTaught', () => {
  it.each([
    ['no report yet', null, false],
    ['switched on and held', { gestureOn: true, gestureWorking: true }, true],
    ['switched on, grab not held', { gestureOn: true, gestureWorking: false }, false],
    ['switched off', { gestureOn: false, gestureWorking: false }, false],
  ])('%s', (_case, info, taught) => {
    expect(dragTaught(info)).toBe(taught);
  });
});
