import { describe, expect, it } from 'vitest';
import {
  agoLabel,
  ctrlNAction,
  dwellGrowth,
  escapeAction,
  keepOpenOf,
  moveHighlight,
  recentTooltip,
  redDotAt,
  remindersToday,
  routeOf,
  saveNoteAsSnippet,
  shapeAt,
  shapePath,
  sortForNotch,
  springAt,
  startFromRoute,
} from './logic';

const notch = { x: 201, w: 190, h: 8 };
const open = { w: 520, h: 440 };

describe('routes', () => {
  it.each([
    ['note:abc', { tab: 'notes', note: 'abc' }],
    ['notes', { tab: 'notes', note: null }],
    ['reminders', { tab: 'reminders', note: null }],
    ['note:', { tab: 'ask', note: null }],
    ['Notes', { tab: 'ask', note: null }],
    ['', { tab: 'ask', note: null }],
  ])('%j starts on %j', (route, start) => {
    expect(startFromRoute(route)).toEqual(start);
  });

  it('names the open note before the tab', () => {
    expect(routeOf('notes', 'abc')).toBe('note:abc');
    expect(routeOf('reminders', null)).toBe('reminders');
  });
});

describe('shape', () => {
  it('is the notch less two pixels when closed, and grows 14 by 5 over a dwell', () => {
    expect(shapeAt(notch, open, 0, 0)).toMatchObject({ width: 188, height: 8, shoulder: 0 });
    expect(shapeAt(notch, open, 0, 1)).toMatchObject({ width: 202, height: 13 });
    expect(shapeAt({ x: 0, w: 6, h: 8 }, open, 0, 0).width).toBe(10);
  });

  it('is the open size with its shoulders and corners when open', () => {
    expect(shapeAt(notch, open, 1, 0)).toEqual({ width: 520, height: 440, shoulder: 14, corner: 28 });
    // Halfway: sizes mix, the corner stays within the height left under the shoulder.
    const half = shapeAt(notch, open, 0.5, 0);
    expect(half.width).toBe(354);
    expect(half.corner).toBe(18.5);
    const tiny = shapeAt({ x: 0, w: 20, h: 4 }, { w: 30, h: 6 }, 1, 0);
    expect(tiny.shoulder).toBe(7.5);
    expect(tiny.corner).toBe(0); // no height is left below the shoulders
  });

  it('draws from the top-left edge round to the top-right edge, mirrored about the centre', () => {
    const path = shapePath(296, shapeAt(notch, open, 1, 0));
    expect(path.startsWith('M36,0 Q50,0 50,14 L50,412 Q50,440 78,440 L514,440')).toBe(true);
    expect(path.endsWith('Q542,0 556,0 Z')).toBe(true);
  });

  it('opens along a spring that ends at 1 and eases a dwell in over its time', () => {
    expect(springAt(0)).toBe(0);
    expect(springAt(0.75)).toBe(1);
    expect(springAt(0.2)).toBeGreaterThan(0.5);
    expect(springAt(0.4)).toBeGreaterThan(0.95);
    expect(dwellGrowth(0.5, 1)).toBe(0.25);
    expect(dwellGrowth(1, 1)).toBe(1);
    expect(dwellGrowth(1, 0)).toBe(1);
  });

  it('puts the red dot right of the closed notch', () => {
    expect(redDotAt(notch)).toEqual({ x: 201 + 190 + 5.5, y: 1.5 });
    expect(redDotAt({ x: 0, w: 190, h: 20 })).toEqual({ x: 195.5, y: 6.5 });
  });
});

describe('keys', () => {
  const base = { menu: false, composing: false, prompt: false, note: false, tab: 'ask' as const, search: '' };
  it.each([
    [{}, 'close'],
    [{ note: true }, 'closeNote'],
    [{ tab: 'notes' as const, search: 'x' }, 'clearSearch'],
    [{ tab: 'ask' as const, search: 'x' }, 'close'],
    [{ menu: true, note: true }, null],
    [{ composing: true }, null],
    [{ prompt: true }, null],
  ])('Escape with %j: %s', (change, action) => {
    expect(escapeAction({ ...base, ...change })).toBe(action);
  });

  it('Ctrl+N focuses the new reminder on Reminders with no note open, else makes a note', () => {
    expect(ctrlNAction('reminders', false)).toBe('focusReminder');
    expect(ctrlNAction('reminders', true)).toBe('newNote');
    expect(ctrlNAction('notes', false)).toBe('newNote');
  });

  it('arrows start at either end and stop at the ends of the list', () => {
    const ids = ['a', 'b', 'c'];
    expect(moveHighlight(ids, null, true)).toBe('a');
    expect(moveHighlight(ids, null, false)).toBe('c');
    expect(moveHighlight(ids, 'c', true)).toBe('c');
    expect(moveHighlight(ids, 'a', false)).toBe('a');
    expect(moveHighlight(ids, 'gone', true)).toBe('a');
    expect(moveHighlight([], 'a', true)).toBeNull();
  });

  it('keeps the panel open while anything is held, open or dragged', () => {
    const none = { held: false, menu: false, composing: false, dragging: false, prompt: false };
    expect(keepOpenOf(none)).toBe(false);
    for (const key of Object.keys(none)) expect(keepOpenOf({ ...none, [key]: true })).toBe(true);
  });
});

describe('lists', () => {
  // Noon local time on a fixed day, whatever zone the tests run in.
  const now = new Date(2026, 2, 4, 12, 0, 0).getTime();
  const at = (hours: number) => new Date(2026, 2, 4, hours, 0, 0).toISOString();

  it('counts open reminders due today, late when one is overdue', () => {
    expect(
      remindersToday(
        [
          { dueAt: at(15) },
          { dueAt: at(9), snoozedUntil: at(13) },
          { dueAt: at(23) },
          { dueAt: new Date(2026, 2, 5, 9).toISOString() },
          { dueAt: at(8), completedAt: at(9) },
          {},
        ],
        now,
      ),
    ).toEqual({ count: 3, late: false });
    expect(remindersToday([{ dueAt: at(11) }], now)).toEqual({ count: 1, late: true });
    expect(remindersToday([{ dueAt: new Date(2026, 2, 1).toISOString() }], now)).toEqual({ count: 1, late: true });
  });

  it('says "just now" within a minute, else the short date', () => {
    expect(agoLabel(now - 59_000, now, () => 'date')).toBe('just now');
    expect(agoLabel(now - 60_000, now, () => 'date')).toBe('date');
  });

  it('tells what a recent answer is and that it is free', () => {
    expect(recentTooltip('Fan', 'why does it spin', true)).toBe(
      'Fan (why does it spin)\n3D. Shows it again at once, for free.',
    );
    expect(recentTooltip('Fan', null, false)).toBe('Fan\nShows it again at once, for free.');
  });

  it('sorts pinned notes first, then by the chosen order', () => {
    const note = (id: string, title: string, created: number, updated: number, isPinned = false) => ({
      id,
      title,
      isPinned,
      createdAt: new Date(created).toISOString(),
      updatedAt: new Date(updated).toISOString(),
    });
    const notes = [note('a', 'beta', 3, 1), note('b', 'Alpha', 1, 3), note('c', 'gamma', 2, 2, true)];
    expect(sortForNotch(notes, 'edited').map((n) => n.id)).toEqual(['c', 'b', 'a']);
    expect(sortForNotch(notes, 'created').map((n) => n.id)).toEqual(['c', 'a', 'b']);
    expect(sortForNotch(notes, 'title').map((n) => n.id)).toEqual(['c', 'b', 'a']);
  });
});

describe('save as snippet', () => {
  it('makes a snippet of the note, its pictures left out', async () => {
    const calls: [string, unknown][] = [];
    await saveNoteAsSnippet({ title: ' Build steps ', body: 'make\n\uFFFC\nmake test\n' }, async (cmd, args) => {
      calls.push([cmd, args]);
      return null;
    });
    expect(calls).toEqual([
      ['snippet_create', { edit: { title: 'Build steps', code: 'make\n\nmake test', source: 'note' } }],
    ]);
  });

  it('passes the failure on for the toast', async () => {
    const failing = async () => {
      throw 'The snippets folder cannot be written.';
    };
    await expect(saveNoteAsSnippet({ title: '', body: 'x' }, failing)).rejects.toBe(
      'The snippets folder cannot be written.',
    );
  });
});
