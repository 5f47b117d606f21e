import { describe, expect, it } from 'vitest';
import { rowWindow, scrollToShow } from './rowWindow';

describe('rowWindow', () => {
  it.each([
    ['the top of a long list', [5000, 50, 0, 500, 4], { first: 0, end: 14 }],
    ['scrolled into the middle', [5000, 50, 10_000, 500, 4], { first: 196, end: 214 }],
    ['a row cut by the top edge is drawn', [5000, 50, 10_025, 500, 0], { first: 200, end: 211 }],
    ['the end of the list', [5000, 50, 249_500, 500, 4], { first: 4986, end: 5000 }],
    ['scrolled past the end (a list that shrank)', [10, 50, 9_000, 500, 4], { first: 6, end: 10 }],
    ['a list shorter than the view', [3, 50, 0, 500, 4], { first: 0, end: 3 }],
    ['an empty list', [0, 50, 0, 500, 4], { first: 0, end: 0 }],
    ['a negative scroll (rubber band)', [100, 50, -40, 500, 2], { first: 0, end: 12 }],
    ['no row height measured: every row', [7, 0, 0, 500, 2], { first: 0, end: 7 }],
  ] as const)('draws %s', (_name, [count, rowHeight, scrollTop, viewHeight, overscan], expected) => {
    expect(rowWindow(count, rowHeight, scrollTop, viewHeight, overscan)).toEqual(expected);
  });
});

describe('scrollToShow', () => {
  it.each([
    ['a row in sight stays', [3, 50, 0, 500], null],
    ['a row above the view comes to the top', [10, 50, 2_000, 500], 500],
    ['a row below the view comes to the bottom', [40, 50, 0, 500], 1_550],
    ['a row cut by the bottom edge comes into sight', [10, 50, 10, 500], 50],
    ['no row', [-1, 50, 0, 500], null],
  ] as const)('%s', (_name, [index, rowHeight, scrollTop, viewHeight], expected) => {
    expect(scrollToShow(index, rowHeight, scrollTop, viewHeight)).toBe(expected);
  });
});
